// The paste injection's clipboard rules through wlr-data-control on headless
// sway: what another program had copied comes back in every format after the
// target fetched our text, a newer copy is never overwritten, and reading
// our own offer does not wait for ourselves.
#include "WaylandSession.h"
#include "output/TextInjector.h"
#include "settings/ConsoleLine.h"
#include "platform/wayland/common/DataControlClipboard.h"
#include "platform/wayland/common/WaylandClient.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QtTest>

class TestDataControlClipboard : public QObject {
    Q_OBJECT
private:
    WaylandSession m_session;
    // Two connections: "another program" and Wendra.
    std::shared_ptr<WaylandClient> m_otherClient, m_ourClient;
    std::unique_ptr<DataControlClipboard> m_other, m_ours;
    // The clipboard and the keystroke are given with each text.
    TextInjector m_injector{nullptr, {}};

    std::shared_ptr<WaylandClient> connectToSession()
    {
        QString problem;
        const QByteArray socket = (m_session.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') +
                                   m_session.value(QStringLiteral("WAYLAND_DISPLAY")))
                                      .toLocal8Bit();
        auto client = WaylandClient::connect(&problem, socket);
        if (!client)
            qWarning().noquote() << problem;
        return client;
    }

    // What a paste in another program gets (wl-paste), "" when nothing.
    QByteArray pasted(const QString& type = QStringLiteral("text/plain"))
    {
        return m_session.run(QStringLiteral("wl-paste"), {QStringLiteral("-n"), QStringLiteral("-t"), type});
    }

    // The target of the keystroke: another program reading the clipboard.
    TextInjector::Keystroke fetchingTarget(QByteArray* got)
    {
        return [this, got] { *got = pasted(); };
    }

private slots:
    void initTestCase()
    {
        if (const QString why = WaylandSession::missing({"sway", "wl-paste"}); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(m_session.start(QStringLiteral("sway")));
        m_otherClient = connectToSession();
        m_ourClient = connectToSession();
        QVERIFY(m_otherClient && m_ourClient);
        m_other = std::make_unique<DataControlClipboard>(m_otherClient);
        m_ours = std::make_unique<DataControlClipboard>(m_ourClient);
        QVERIFY(m_other->isAvailable() && m_ours->isAvailable());
    }

    void cleanupTestCase()
    {
        m_other.reset();
        m_ours.reset();
        m_otherClient.reset();
        m_ourClient.reset();
        m_session.stop();
    }

    void everyFormatComesBackAfterTheTargetFetched()
    {
        auto owner = m_session.launch(QStringLiteral(WENDRA_BINARY_DIR "/tests/wayland/wendra_test_richcopy"),
                                      {QStringLiteral("bold words"), QStringLiteral("<b>bold</b> words")});
        QVERIFY(owner->waitForReadyRead(10000));
        QTRY_COMPARE(pasted(), QByteArray("bold words"));

        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        m_injector.injectViaPasteboard(QStringLiteral("hello there"), m_ours.get(), fetchingTarget(&got));
        QTRY_COMPARE(got, QByteArray("hello there"));
        // Restored soon after the fetch, long before the time-out.
        QTRY_COMPARE_WITH_TIMEOUT(pasted(), QByteArray("bold words"), 2000);
        QVERIFY2(clock.elapsed() < TextInjector::restoreTimeoutMs, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(pasted(QStringLiteral("text/html")), QByteArray("<b>bold</b> words"));
        QCOMPARE(pasted(QStringLiteral("application/x-wendra-test")), QByteArray("\x01\x02\x03", 3));
        owner->terminate();
        owner->waitForFinished(3000);
    }

    // A slow program hands over each of its three formats 600 ms after it
    // was asked: every format has its own time, so the copy is whole and
    // all three come back.
    void aSlowOwnerGetsEveryFormatBack()
    {
        auto owner = m_session.launch(QStringLiteral(WENDRA_BINARY_DIR "/tests/wayland/wendra_test_richcopy"),
                                      {QStringLiteral("slow words"), QStringLiteral("<i>slow</i> words"),
                                       QStringLiteral("600")});
        QVERIFY(owner->waitForReadyRead(10000));
        QTRY_COMPARE_WITH_TIMEOUT(pasted(), QByteArray("slow words"), 5000);
        const ClipboardContents copy = m_ours->contents();
        QVERIFY(copy.complete);
        QCOMPARE(copy.formats.size(), 3);
        QByteArray got;
        m_injector.injectViaPasteboard(QStringLiteral("dictated"), m_ours.get(), fetchingTarget(&got));
        QTRY_COMPARE_WITH_TIMEOUT(got, QByteArray("dictated"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(pasted(), QByteArray("slow words"), 3000);
        QCOMPARE(pasted(QStringLiteral("text/html")), QByteArray("<i>slow</i> words"));
        QCOMPARE(pasted(QStringLiteral("application/x-wendra-test")), QByteArray("\x01\x02\x03", 3));
        owner->terminate();
        owner->waitForFinished(3000);
    }

    // A program that does not hand over its data (here: a minute late):
    // the copy Wendra could make is incomplete (empty), and putting it
    // back would clear the user's clipboard. Wendra's text stays instead,
    // and the console says so.
    void anOwnerThatDoesNotAnswerIsNotClearedByTheRestore()
    {
        auto owner = m_session.launch(QStringLiteral(WENDRA_BINARY_DIR "/tests/wayland/wendra_test_richcopy"),
                                      {QStringLiteral("stuck words"), QStringLiteral("<i>stuck</i>"),
                                       QStringLiteral("60000")});
        QVERIFY(owner->waitForReadyRead(10000));
        QStringList console;
        console::setSink([&](const QString& line) { console << line; });
        QElapsedTimer reading;
        reading.start();
        const ClipboardContents copy = m_ours->contents();
        QVERIFY2(reading.elapsed() < 2 * DataControlClipboard::readTimeoutMs, qPrintable(QString::number(reading.elapsed())));
        QVERIFY(!copy.complete);
        QByteArray got;
        m_injector.injectViaPasteboard(QStringLiteral("dictated"), m_ours.get(), fetchingTarget(&got), 800);
        QTRY_COMPARE_WITH_TIMEOUT(got, QByteArray("dictated"), 5000);
        QTest::qWait(1500);  // past the restore
        QCOMPARE(pasted(), QByteArray("dictated"));
        console::setSink({});
        QCOMPARE(console, QStringList{QStringLiteral(
                              "[Wendra] The clipboard was not restored: the program that had it did not hand over all "
                              "of it in time. The dictated text stays on the clipboard.")});
        owner->terminate();
        owner->waitForFinished(3000);
    }

    void aNewerCopyIsNotOverwritten()
    {
        auto owner = m_session.launch(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("before")});
        QTRY_COMPARE(pasted(), QByteArray("before"));
        // A target that never fetches: the restore waits for the time-out,
        // and the user copies something meanwhile.
        m_injector.injectViaPasteboard(QStringLiteral("dictated"), m_ours.get(), [] {}, 800);
        QTRY_COMPARE(pasted(), QByteArray("dictated"));
        m_other->offer(ClipboardContents::ofText(QStringLiteral("newer copy")), {});
        QTRY_COMPARE(pasted(), QByteArray("newer copy"));
        QTest::qWait(1200);
        QCOMPARE(pasted(), QByteArray("newer copy"));
        owner->terminate();
        owner->waitForFinished(3000);
    }

    void ourOwnOfferIsReadWithoutWaiting()
    {
        m_ours->offer(ClipboardContents::ofText(QStringLiteral("mine")), {});
        QElapsedTimer clock;
        clock.start();
        const ClipboardContents back = m_ours->contents();
        QVERIFY(clock.elapsed() < DataControlClipboard::readTimeoutMs / 2);
        QCOMPARE(back.data(QStringLiteral("text/plain")), QByteArray("mine"));
        // And another program reads it as text in the names it asks by.
        QCOMPARE(pasted(QStringLiteral("text/plain;charset=utf-8")), QByteArray("mine"));
        QCOMPARE(pasted(QStringLiteral("UTF8_STRING")), QByteArray("mine"));
    }
};

QTEST_GUILESS_MAIN(TestDataControlClipboard)
#include "tst_DataControlClipboard.moc"
