// Proves the pinned whisper.cpp is really built and linked, and that the
// engine refuses a missing model file cleanly instead of aborting.
#include <whisper.h>

#include <QtTest>

class TestWhisperLink : public QObject {
    Q_OBJECT
private slots:
    void linksPinnedVersion() { QCOMPARE(QByteArray(whisper_version()), QByteArray("1.9.1")); }

    void missingModelFileFailsCleanly()
    {
        QTemporaryDir dir;
        const QByteArray path = (dir.path() + QStringLiteral("/absent/model.bin")).toUtf8();
        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = false;
        whisper_context* ctx = whisper_init_from_file_with_params(path.constData(), params);
        QVERIFY(ctx == nullptr);
    }
};

QTEST_GUILESS_MAIN(TestWhisperLink)
#include "tst_WhisperLink.moc"
