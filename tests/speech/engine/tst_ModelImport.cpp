// The CTranslate2 -> ggml converter and the model-file checks that stand in
// front of whisper.cpp (which aborts or loads garbage on a damaged file).
#include "Ct2Fixture.h"
#include "speech/engine/CpuBackend.h"
#include "speech/engine/Ct2Converter.h"
#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/SpeechErrors.h"
#include "speech/engine/WhisperEngine.h"

#include <whisper.h>

#include <QtTest>

using Code = SpeechEngineError::Code;

// Converter and model-file validation tests. Every output lives in m_dir, and the damaged-file
// rows are copies of one valid conversion.
class TestModelImport : public QObject {
    Q_OBJECT
private:
    // Holds every fixture folder and converted file; it is removed when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    QString m_validModel;  // converted once, shared by the corruption cases

    // Writes a CTranslate2 fixture folder called name and converts it to name.ggml beside it. A
    // conversion error propagates and fails the calling slot.
    QString convertFixture(const QString& name, const ct2fixture::Options& options = {})
    {
        const QString folder = m_dir.filePath(name);
        ct2fixture::writeModel(folder, options);
        const QString out = m_dir.filePath(name + QStringLiteral(".ggml"));
        ct2::convertToGgml(folder, out);
        return out;
    }

    // Reads the valid model, lets edit change the bytes, and writes the result under name. It is
    // called from a _data function, which QtTest runs after initTestCase, so m_validModel already
    // exists.
    QString copyWith(const QString& name, const std::function<void(QByteArray&)>& edit)
    {
        QFile in(m_validModel);
        in.open(QIODevice::ReadOnly);
        QByteArray bytes = in.readAll();
        edit(bytes);
        const QString path = m_dir.filePath(name);
        QFile out(path);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(bytes);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_validModel = convertFixture(QStringLiteral("valid"));
    }

    void convertedModelLoadsInWhisperAndDecodes_data()
    {
        QTest::addColumn<bool>("int8");
        QTest::addColumn<bool>("multilingual");
        QTest::newRow("float16 English-only") << false << false;
        QTest::newRow("int8 weights dequantised") << true << false;
        QTest::newRow("multilingual vocabulary") << false << true;
    }

    // whisper.cpp checks every tensor's name, shape and byte size while
    // loading, so a successful load proves the layout; a decode proves the
    // conv weights have the type the encoder needs.
    void convertedModelLoadsInWhisperAndDecodes()
    {
        QFETCH(bool, int8);
        QFETCH(bool, multilingual);
        ct2fixture::Options o;
        o.int8Weights = int8;
        o.multilingual = multilingual;
        // Replacing spaces in the data tag gives each row its own folder, for example "float16
        // English-only" becomes "float16_English-only".
        const QString out = convertFixture(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')), o);

        const ggmlmodel::ModelFileInfo info = ggmlmodel::validateModelFile(out);
        QCOMPARE(info.tensorCount, ggmlmodel::expectedTensorCount(1, 1));
        QCOMPARE(info.multilingual(), multilingual);
        QCOMPARE(info.vocabularyCount, multilingual ? 50257 : 50256);

        whisper_context_params params = whisper_context_default_params();
        // CPU only, so the result does not depend on a GPU being present.
        params.use_gpu = false;
        WhisperEngine::installLogFilter();
        cpubackend::load();  // a CPU-variants build has no CPU backend until one is loaded
        whisper_context* ctx = whisper_init_from_file_with_params(out.toUtf8().constData(), params);
        // A null context means whisper.cpp refused the layout.
        QVERIFY(ctx);
        // Byte-level vocabulary turned back into bytes: 'Ġ' is the space byte.
        QCOMPARE(QByteArray(whisper_token_to_str(ctx, 32)), QByteArray(" "));
        QCOMPARE(QByteArray(whisper_token_to_str(ctx, 300)), QByteArray(" w300"));
        QCOMPARE(QByteArray(whisper_token_to_str(ctx, 0xE9)), QByteArray("\xE9"));
        QCOMPARE(whisper_is_multilingual(ctx), multilingual ? 1 : 0);

        // Random weights babble: one short greedy pass without fallbacks is
        // enough to run the encoder (where f32 conv weights would crash).
        whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        p.n_threads = 2;
        // A 64-frame audio context keeps the encoder pass short.
        p.audio_ctx = 64;
        // A temperature increment of 0 turns off retries at higher temperatures, so only one pass
        // runs.
        p.temperature_inc = 0.0f;
        p.greedy.best_of = 1;
        p.single_segment = true;
        p.max_tokens = 4;
        p.language = "en";
        // One second at 16 kHz of a constant small value.
        std::vector<float> second(16000, 0.01f);
        // whisper_full returns 0 when the pass completes.
        QCOMPARE(whisper_full(ctx, p, second.data(), int(second.size())), 0);
        whisper_free(ctx);
    }

    void converterRefusesWhatItCannotConvert_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("another model type") << 0 << QStringLiteral("not a Whisper model");
        QTest::newRow("untied output projection") << 1 << QStringLiteral("not tied");
        QTest::newRow("model.bin cut in its variables") << 2 << QStringLiteral("truncated");
        QTest::newRow("model.bin cut in its header") << 3 << QStringLiteral("truncated");
        QTest::newRow("no vocabulary") << 4 << QStringLiteral("vocabulary");
        // Dimensions whose product leaves 64 bits (here it wraps to zero
        // elements in zero bytes), and a zero dimension beside a huge one.
        QTest::newRow("dimensions overflowing") << 5 << QStringLiteral("inconsistent size");
        QTest::newRow("a zero dimension") << 6 << QStringLiteral("inconsistent size");
    }

    // kind 0 to 4 chooses fixture options. kind 5 and 6 overwrite model.bin with a hand-built file
    // holding a single variable.
    void converterRefusesWhatItCannotConvert()
    {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        ct2fixture::Options o;
        if (kind == 0)
            o.specName = "TransformerSpec";
        o.untiedProjection = kind == 1;
        if (kind == 2)
            o.truncateTo = 3'000'000;
        if (kind == 3)
            o.truncateTo = 10;
        o.withVocabulary = kind != 4;
        const QString folder = m_dir.filePath(QStringLiteral("refused%1").arg(kind));
        const QString modelBin = ct2fixture::writeModel(folder, o);
        if (kind >= 5) {
            // raw copies a value's bytes in host byte order.
            const auto raw = [](auto v) { return QByteArray(reinterpret_cast<const char*>(&v), sizeof v); };
            QByteArray bin = raw(quint32(6)) + raw(quint16(12)) + QByteArray("WhisperSpec", 12) + raw(quint32(1));
            bin += raw(quint32(1)) + raw(quint16(2)) + QByteArray("x", 2);
            // 65536 to the fourth power is 2^64, already 0 in 64 bits, and 0 × 4 stays 0. The
            // other row's product is 0 × 4000000000 = 0. In both rows the product agrees with the
            // zero bytes stored, so a check on the product alone would pass.
            const QList<quint32> dims = kind == 5 ? QList<quint32>{65536, 65536, 65536, 65536, 4}
                                                  : QList<quint32>{0, 4000000000u};
            bin += raw(quint8(dims.size()));
            for (quint32 d : dims)
                bin += raw(d);
            bin += raw(quint8(0)) + raw(quint32(0));  // float32, no bytes
            QFile f(modelBin);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bin);
        }
        const QString out = folder + QStringLiteral(".ggml");
        try {
            ct2::convertToGgml(folder, out);
            QFAIL("conversion succeeded");
        } catch (const SpeechEngineError& e) {
            QCOMPARE(e.code(), Code::conversionFailed);
            QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
        }
        QVERIFY2(!QFileInfo::exists(out), "a refused conversion must leave no output");
    }

    void damagedModelFileIsRefusedBeforeTheEngine_data()
    {
        QTest::addColumn<QString>("path");
        // The valid model's size, used for the cuts measured from its end.
        const qint64 size = QFileInfo(m_validModel).size();
        QTest::newRow("empty file") << copyWith(QStringLiteral("empty"), [](QByteArray& b) { b.clear(); });
        QTest::newRow("cut at 20 bytes") << copyWith(QStringLiteral("cut20"), [](QByteArray& b) { b.truncate(20); });
        QTest::newRow("cut in the mel filters") << copyWith(QStringLiteral("cutmel"), [](QByteArray& b) { b.truncate(30000); });
        QTest::newRow("cut in the tensors") << copyWith(QStringLiteral("cuthalf"), [size](QByteArray& b) { b.truncate(size / 2); });
        QTest::newRow("last byte missing") << copyWith(QStringLiteral("cut1"), [size](QByteArray& b) { b.truncate(size - 1); });
        QTest::newRow("trailing garbage") << copyWith(QStringLiteral("long"), [](QByteArray& b) { b.append(QByteArray(16, 'x')); });
        QTest::newRow("foreign file (zip magic)") << copyWith(QStringLiteral("zip"), [](QByteArray& b) { b.replace(0, 4, "PK\x03\x04"); });
        QTest::newRow("impossible header") << copyWith(QStringLiteral("header"), [](QByteArray& b) {
            // The offset is 4 + 4 × 4 = 20, the fifth 4-byte field after the first 4 bytes; 1 <<
            // 30 is 1073741824.
            const qint32 huge = 1 << 30;
            std::memcpy(b.data() + 4 + 4 * 4, &huge, 4);  // n_audio_layer
        });
        // This path is never created.
        QTest::newRow("missing file") << m_dir.filePath(QStringLiteral("absent.bin"));
    }

    void damagedModelFileIsRefusedBeforeTheEngine()
    {
        QFETCH(QString, path);
        try {
            // The load must throw before whisper.cpp reads the file, and the message must name the
            // path.
            WhisperEngine::load(path);
            QFAIL("a damaged model loaded");
        } catch (const SpeechEngineError& e) {
            QCOMPARE(e.code(), Code::invalidModelFile);
            QVERIFY(e.message().contains(path));
        }
    }

    void checksumIsCheckedWhenKnown()
    {
        const QByteArray right = ggmlmodel::sha1OfFile(m_validModel);
        // A hex SHA-1 is 40 characters.
        QCOMPARE(right.size(), 40);
        // An uppercase checksum is accepted, so the comparison ignores case.
        QVERIFY(WhisperEngine::load(m_validModel, right.toUpper()));
        try {
            WhisperEngine::load(m_validModel, QByteArray(40, '0'));
            QFAIL("wrong checksum accepted");
        } catch (const SpeechEngineError& e) {
            QCOMPARE(e.code(), Code::checksumMismatch);
        }
    }
};

// Runs every slot under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestModelImport)
#include "tst_ModelImport.moc"
