// The automatic choice of weights: which timed variant wins, what never
// may, and how the processor is named for the remembered choice.
#include "speech/engine/CpuSupport.h"
#include "speech/engine/VariantChoice.h"

#include <QtTest>

using variantchoice::Measurement;

// Registers the list type with Qt's meta-type system, which QTest::addColumn and QFETCH need in
// order to carry it through a data table.
Q_DECLARE_METATYPE(QList<Measurement>)

namespace {
// f16 and q8_0 as their children found them.
QList<Measurement> timed(double f16Ms, double q8Ms, bool q8Passed = true)
{
    // Each Measurement is the variant, whether its trial passed, then its time in milliseconds.
    // f16 is always marked as passed here, so only q8_0's flag varies.
    return {{ModelVariant::f16, true, f16Ms}, {ModelVariant::q8_0, q8Passed, q8Ms}};
}
}  // namespace

class TestVariantChoice : public QObject {
    Q_OBJECT
private slots:
    void fasterWithinTheQualityLimitWins_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<Measurement>>("measured");
        QTest::addColumn<int>("expected");
        // Sizes and variants travel through the table as ints and are cast back in the test, so
        // the enums need no meta-type registration.
        const int small = int(ModelSize::small);
        const int f16 = int(ModelVariant::f16);
        const int q8 = int(ModelVariant::q8_0);
        // Figures measured on the Xeon: small, 5 s window, ggml's tiled kernels off and on.
        QTest::newRow("q8_0 twice as fast") << small << timed(2016, 1015) << q8;
        QTest::newRow("q8_0 slower") << small << timed(463, 503) << f16;
        QTest::newRow("medium, q8_0 faster") << int(ModelSize::medium) << timed(3000, 2000) << q8;
        // Within the margin the published file stays.
        QTest::newRow("equal") << small << timed(500, 500) << f16;
        // 950 ms is only 5 % under 1000 ms, which is inside the margin, so f16 is kept.
        QTest::newRow("5 % faster: noise") << small << timed(1000, 950) << f16;
        // With f16 at 1000 ms, the rows 901 and 899 bracket a 10 % margin: q8_0 wins only when it
        // comes in below 900 ms.
        QTest::newRow("just under the margin") << small << timed(1000, 901) << f16;
        QTest::newRow("over 10 % faster") << small << timed(1000, 899) << q8;
        // A trial that failed, crashed or reported no time means f16.
        QTest::newRow("q8_0 crashed its trial") << small << timed(1000, 0, false) << f16;
        // A failed trial outweighs a fast time. 400 ms would beat 1000 ms by 60 %, yet f16 stays.
        QTest::newRow("q8_0 failed after timing") << small << timed(1000, 400, false) << f16;
        // A zero time counts as no measurement, even when the trial passed.
        QTest::newRow("q8_0 passed, no time") << small << timed(1000, 0) << f16;
        // Without an f16 time there is nothing to compare against, so even a q8_0 timed at 400 ms
        // loses.
        QTest::newRow("f16 not timed") << small << timed(0, 400) << f16;
        // f16 remains the answer even when its own trial failed and q8_0 passed faster.
        QTest::newRow("f16 failed") << small << QList<Measurement>{{ModelVariant::f16, false, 900}, {ModelVariant::q8_0, true, 400}} << f16;
        // With no other variant measured, the choice is f16.
        QTest::newRow("only f16") << small << QList<Measurement>{{ModelVariant::f16, true, 900}} << f16;
        // q5_1 lost 1.0 WER points on base: never chosen, however fast.
        QTest::newRow("q5_1 fastest, outside the limit")
            << small << QList<Measurement>{{ModelVariant::f16, true, 1000}, {ModelVariant::q5_1, true, 300}} << f16;
        // q5_1 is left out rather than ranked. The fastest allowed variant, q8_0 at 600 ms against
        // 1000 ms, wins.
        QTest::newRow("q5_1 faster than q8_0: q8_0")
            << small
            << QList<Measurement>{{ModelVariant::f16, true, 1000}, {ModelVariant::q5_1, true, 300}, {ModelVariant::q8_0, true, 600}}
            << q8;
    }

    void fasterWithinTheQualityLimitWins()
    {
        QFETCH(int, size);
        QFETCH(QList<Measurement>, measured);
        QFETCH(int, expected);
        QCOMPARE(int(variantchoice::choose(ModelSize(size), measured)), expected);
    }

    void onlyVariantsWithinTheLimitAreTimed()
    {
        // For every size ModelSizes::allCases yields, q8_0 is the only variant worth timing, f16
        // lies within the limit and q5_1 never does.
        for (ModelSize size : ModelSizes::allCases()) {
            QCOMPARE(variantchoice::candidates(size), QList<ModelVariant>{ModelVariant::q8_0});
            QVERIFY(variantchoice::withinQualityLimit(size, ModelVariant::f16));
            QVERIFY(!variantchoice::withinQualityLimit(size, ModelVariant::q5_1));
        }
    }

    void processorIsNamedFromCpuinfo_data()
    {
        QTest::addColumn<QByteArray>("cpuinfo");
        QTest::addColumn<QString>("name");
        // Only the first processor's model name is taken, and its run of two spaces is collapsed
        // to one.
        QTest::newRow("x86") << QByteArray("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 143\n"
                                           "model name\t: Intel(R) Xeon(R)  Platinum 8488C\nflags\t\t: fpu\n\n"
                                           "processor\t: 1\nmodel name\t: Intel(R) Xeon(R)  Platinum 8488C\n")
                             << QStringLiteral("Intel(R) Xeon(R) Platinum 8488C");
        // Without a model name line, the board's Model line supplies the name; the CPU part line
        // does not appear in it.
        QTest::newRow("arm board") << QByteArray("processor\t: 0\nCPU part\t: 0xd08\n\nHardware\t: BCM2835\nModel\t\t: Raspberry Pi 4 Model B\n")
                                   << QStringLiteral("Raspberry Pi 4 Model B");
        // Empty input and an empty value both give the fixed fallback text.
        QTest::newRow("nothing") << QByteArray() << QStringLiteral("unknown processor");
        QTest::newRow("empty name") << QByteArray("model name\t:\n") << QStringLiteral("unknown processor");
    }

    void processorIsNamedFromCpuinfo()
    {
        QFETCH(QByteArray, cpuinfo);
        QFETCH(QString, name);
        QCOMPARE(cpusupport::processorNameFrom(cpuinfo), name);
    }

    void thisProcessorHasAName()
    {
        QVERIFY(!cpusupport::processorName().isEmpty());
        // The fallback is accepted only where /proc/cpuinfo does not exist.
        QVERIFY(cpusupport::processorName() != QStringLiteral("unknown processor") || !QFile::exists(QStringLiteral("/proc/cpuinfo")));
    }
};

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestVariantChoice)
#include "tst_VariantChoice.moc"
