// The quantizer held against ggml's block formats and whisper.cpp's loader:
// which tensors change type, that they decode back to their weights, that
// the result loads, that a failure leaves nothing behind, and that the
// validator turns away quantized files whisper.cpp would misread. The real
// tiny.en model in q5_1 must still pass a trial run and hear the JFK sample.
#include "Ct2Fixture.h"
#include "speech/engine/Ct2Converter.h"
#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/ModelProbe.h"
#include "speech/engine/ModelQuantizer.h"
#include "speech/engine/SpeechErrors.h"
#include "speech/engine/WhisperEngine.h"
#include "support/TestEnv.h"

#include <ggml.h>
#include <whisper.h>

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <cstring>

using Code = SpeechEngineError::Code;

namespace {

// Path to the built command-line program; the last test runs both the trial and the transcription
// through it and skips when it is not executable.
const QString cliPath = QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli");

// Returns an empty array when the file cannot be opened, so a missing output compares unequal to
// any expected content instead of throwing.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// On a failed open or short write, QVERIFY and QCOMPARE record the failure and return from
// writeAll only; the calling test keeps going.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Turns a tensor's stored data, read straight from the file bytes at its dataOffset, into floats
// so weights can be compared whatever their type.
std::vector<float> decode(const QByteArray& file, const ggmlmodel::TensorInfo& t)
{
    // The element count is ne[0] times rows(); the same count is what the f32 copy reads and what
    // to_float decodes.
    const qint64 n = t.ne[0] * t.rows();
    std::vector<float> values(size_t(n), 0.0f);
    const char* data = file.constData() + t.dataOffset;
    // f32 data is already floats and is copied raw; every other type, f16 and the quantized block
    // types alike, goes through ggml's to_float for that type.
    if (t.type == GGML_TYPE_F32)
        std::memcpy(values.data(), data, size_t(n) * sizeof(float));
    else
        ggml_get_type_traits(ggml_type(t.type))->to_float(data, values.data(), n);
    return values;
}

void setFtype(QByteArray& file, qint32 ftype)
{
    // Skips the 4-byte field at the start and ten 4-byte fields after it, so the ftype occupies
    // bytes 44 to 47, exactly the span the layout test leaves out of its byte comparison.
    std::memcpy(file.data() + 4 + 10 * 4, &ftype, 4);
}

// The same model with every tensor as f32 and ftype 0, as a converter that
// keeps full precision writes it.
QByteArray allF32(const QByteArray& f16File, const ggmlmodel::ModelFileInfo& info)
{
    // Everything before the first tensor (header, mel filters, vocabulary) is kept byte for byte;
    // only the ftype inside it is rewritten below.
    QByteArray out = f16File.left(info.tensorsOffset);
    setFtype(out, GGML_FTYPE_ALL_F32);
    for (const ggmlmodel::TensorInfo& t : info.tensors) {
        const std::vector<float> values = decode(f16File, t);
        // Each tensor record is written as dimension count, name length and type, then one 4-byte
        // extent per dimension, then the name, then the data.
        const qint32 header[3] = {t.nDims, qint32(t.name.size()), GGML_TYPE_F32};
        out.append(reinterpret_cast<const char*>(header), sizeof header);
        for (int d = 0; d < t.nDims; ++d) {
            const qint32 ne = qint32(t.ne[d]);
            out.append(reinterpret_cast<const char*>(&ne), 4);
        }
        out.append(t.name);
        // The decoded values are written as f32 whatever type the source tensor had, so an f16
        // tensor grows to four bytes per element.
        out.append(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * sizeof(float)));
    }
    return out;
}

QString normalised(QString text)
{
    text = text.toLower();
    // Example: "And so, my fellow Americans!" becomes "and so  my fellow americans " and then,
    // after simplified, "and so my fellow americans"; apostrophes survive.
    text.replace(QRegularExpression(QStringLiteral("[^a-z0-9' ]")), QStringLiteral(" "));
    return text.simplified();
}

}  // namespace

// All fixtures are made once in initTestCase and read by the data functions and tests that follow,
// so every slot depends on that setup having succeeded.
class TestModelQuantizer : public QObject {
    Q_OBJECT
private:
    // Holds every fixture and output file; it is removed with the test object.
    QTemporaryDir m_dir;
    QString m_f16;    // the converted fixture (mostly f16)
    QString m_f32;    // the same weights all in f32
    QString m_q5_1;   // m_f16 quantized, for the validator cases

    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    // QtTest runs this before any _data function, which matters because the refusal and validator
    // data functions read m_f16 and m_q5_1 from disk.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString folder = path(QStringLiteral("ct2"));
        ct2fixture::writeModel(folder);
        m_f16 = path(QStringLiteral("fixture-f16.bin"));
        ct2::convertToGgml(folder, m_f16);
        const QByteArray f16 = readAll(m_f16);
        m_f32 = path(QStringLiteral("fixture-f32.bin"));
        // The f32 copy is built from the f16 file's parsed tensor list and tensorsOffset, so both
        // files share the same header bytes and tensor order.
        writeAll(m_f32, allF32(f16, ggmlmodel::validateModelFile(m_f16)));
        m_q5_1 = path(QStringLiteral("fixture-q5_1.bin"));
        modelquant::quantizeModel(m_f16, m_q5_1, ModelVariant::q5_1);
        WhisperEngine::installLogFilter();
    }

    void quantizedFileKeepsWhisperLayoutAndWeights_data()
    {
        QTest::addColumn<bool>("fromF32");
        QTest::addColumn<ModelVariant>("variant");
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("tolerance");  // of the tensor's largest magnitude
        QTest::newRow("q8_0 from f16") << false << ModelVariant::q8_0 << int(GGML_TYPE_Q8_0) << 0.01;
        QTest::newRow("q5_1 from f16") << false << ModelVariant::q5_1 << int(GGML_TYPE_Q5_1) << 0.05;
        QTest::newRow("q5_1 from all-f32") << true << ModelVariant::q5_1 << int(GGML_TYPE_Q5_1) << 0.05;
    }

    void quantizedFileKeepsWhisperLayoutAndWeights()
    {
        QFETCH(bool, fromF32);
        QFETCH(ModelVariant, variant);
        QFETCH(int, type);
        QFETCH(double, tolerance);
        const QString source = fromF32 ? m_f32 : m_f16;
        // The data tag becomes part of the file name, e.g. "q5_1 from f16" gives
        // layout-q5_1-from-f16.bin, so each row writes its own output.
        const QString out = path(QStringLiteral("layout-%1.bin").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        const modelquant::Summary summary = modelquant::quantizeModel(source, out, variant);

        // The source is read as quantizer input, which is how the all-f32 file with ftype 0 is
        // parsed here, while the output is validated with the defaults like any model.
        const ggmlmodel::ModelFileInfo in = ggmlmodel::validateModelFile(source, {}, ggmlmodel::Use::quantizerInput);
        const ggmlmodel::ModelFileInfo q = ggmlmodel::validateModelFile(out);
        const QByteArray src = readAll(source);
        const QByteArray dst = readAll(out);
        // The summary's byte count must equal the size of the file actually written.
        QCOMPARE(summary.outputBytes, qint64(dst.size()));
        QVERIFY(q.isQuantized());
        QCOMPARE(ggml_ftype_to_ggml_type(ggml_ftype(q.weightFtype)), ggml_type(type));
        QCOMPARE(q.quantizationVersion, GGML_QNT_VERSION);
        // Header apart from ftype, mel filters and vocabulary: byte for byte.
        QCOMPARE(dst.left(44), src.left(44));
        // Equal offsets mean the mel filters and vocabulary kept their length; the next line then
        // compares them from byte 48, just past the ftype.
        QCOMPARE(q.tensorsOffset, in.tensorsOffset);
        QCOMPARE(dst.mid(48, q.tensorsOffset - 48), src.mid(48, in.tensorsOffset - 48));

        QCOMPARE(q.tensors.size(), in.tensors.size());
        int quantized = 0;
        for (int i = 0; i < q.tensors.size(); ++i) {
            const ggmlmodel::TensorInfo& a = in.tensors[i];
            const ggmlmodel::TensorInfo& b = q.tensors[i];
            QCOMPARE(b.name, a.name);
            // All four extents are compared, so unused dimensions must agree too.
            QCOMPARE(std::vector<qint64>(b.ne, b.ne + 4), std::vector<qint64>(a.ne, a.ne + 4));
            const std::vector<float> before = decode(src, a);
            const std::vector<float> after = decode(dst, b);
            // Every 2-D weight must take the target type. The error bound scales with the tensor's
            // largest magnitude: largest 0.8 with q5_1's 0.05 allows a worst error of 0.04.
            if (b.nDims == 2 && b.name.endsWith(".weight")) {
                // Every matrix, the token embedding included.
                QVERIFY2(b.type == type, b.name.constData());
                ++quantized;
                float largest = 0, worst = 0;
                for (size_t k = 0; k < before.size(); ++k) {
                    largest = std::max(largest, std::abs(before[k]));
                    worst = std::max(worst, std::abs(before[k] - after[k]));
                }
                QVERIFY2(worst <= tolerance * largest,
                         qPrintable(QStringLiteral("%1: error %2 of %3").arg(QString::fromLatin1(b.name)).arg(worst).arg(largest)));
            } else if (b.name.startsWith("encoder.conv") && b.name.endsWith(".weight")) {
                // Convolution weights are not 2-D, so they reach this branch. The bound is
                // |x|/1024 plus 1e-7, e.g. 0.5 may move by about 0.00049; the small absolute term
                // covers values near zero.
                QCOMPARE(b.type, int(GGML_TYPE_F16));  // the encoder needs them in f16
                for (size_t k = 0; k < before.size(); ++k)
                    QVERIFY(std::abs(before[k] - after[k]) <= std::abs(before[k]) / 1024.0f + 1e-7f);
            } else {
                // Biases, layer norms, positional embeddings: untouched f32.
                QVERIFY2(b.type == GGML_TYPE_F32, b.name.constData());
                // Compared as raw bytes, so these tensors must be copied bit for bit.
                QCOMPARE(dst.mid(b.dataOffset, b.dataBytes), src.mid(a.dataOffset, a.dataBytes));
            }
        }
        // Encoder layer: attention q/k/v/out and two MLP matrices; decoder
        // layer: those plus cross-attention q/k/v/out; the token embedding.
        QCOMPARE(quantized, 6 + 10 + 1);
        // The summary must count exactly the tensors that took the quantized type.
        QCOMPARE(summary.quantizedTensors, quantized);

        // whisper.cpp checks every tensor's name, shape and byte size on load.
        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = false;
        // The shape and size checks below rest on whisper.cpp: a null context means it rejected
        // the file.
        whisper_context* ctx = whisper_init_from_file_with_params(out.toUtf8().constData(), params);
        QVERIFY(ctx);
        whisper_free(ctx);
    }

    void refusalLeavesTheOutputAsItWas_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<ModelVariant>("variant");
        QTest::addColumn<QByteArray>("sha1");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");
        // Reads the f16 fixture that initTestCase already wrote.
        const QByteArray f16 = readAll(m_f16);
        const QString truncated = path(QStringLiteral("truncated.bin"));
        // One byte short, so the last tensor's data is incomplete.
        writeAll(truncated, f16.left(f16.size() - 1));
        const QString notAModel = path(QStringLiteral("notes.txt"));
        writeAll(notAModel, QByteArray(4096, 'x'));
        QTest::newRow("already quantized") << m_q5_1 << ModelVariant::q8_0 << QByteArray() << int(Code::quantizationFailed)
                                           << QStringLiteral("already stored as q5_1");
        QTest::newRow("f16 is no quantization") << m_f16 << ModelVariant::f16 << QByteArray() << int(Code::quantizationFailed)
                                                << QStringLiteral("q8_0 or q5_1");
        QTest::newRow("input cut short") << truncated << ModelVariant::q5_1 << QByteArray() << int(Code::invalidModelFile)
                                         << QStringLiteral("file ends inside the tensor data");
        QTest::newRow("not a model") << notAModel << ModelVariant::q5_1 << QByteArray() << int(Code::invalidModelFile)
                                     << QStringLiteral("not a ggml Whisper model");
        QTest::newRow("missing input") << path(QStringLiteral("nope.bin")) << ModelVariant::q5_1 << QByteArray()
                                       << int(Code::invalidModelFile) << QStringLiteral("no such file");
        // A valid f16 input paired with a 40-character checksum that its digest does not equal, so
        // only the checksum check can refuse it.
        QTest::newRow("input differs from its checksum") << m_f16 << ModelVariant::q5_1 << QByteArray(40, 'a')
                                                         << int(Code::checksumMismatch) << QStringLiteral("expected");
    }

    void refusalLeavesTheOutputAsItWas()
    {
        QFETCH(QString, input);
        QFETCH(ModelVariant, variant);
        QFETCH(QByteArray, sha1);
        QFETCH(int, code);
        QFETCH(QString, detail);
        QTemporaryDir folder;
        const QString out = folder.filePath(QStringLiteral("model-q.bin"));
        // A placeholder standing in for an earlier output; on refusal it must neither be replaced
        // nor truncated.
        writeAll(out, "the previous variant");
        try {
            modelquant::quantizeModel(input, out, variant, sha1);
            QFAIL("quantized");
        } catch (const SpeechEngineError& e) {
            QCOMPARE(int(e.code()), code);
            QVERIFY2(e.detail().contains(detail), qPrintable(e.message()));
        }
        QCOMPARE(readAll(out), QByteArray("the previous variant"));
        // Hidden and system files count too, so any temporary or partial file left beside the
        // output fails the test.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral("model-q.bin")});
    }

    // Files whisper.cpp would load wrongly, or abort on, never reach it.
    void validatorTurnsAwayDamagedQuantizedFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("detail");
        const QByteArray q = readAll(m_q5_1);
        const QByteArray f16 = readAll(m_f16);
        // Writes each damaged copy under a name built from the row tag and registers that row.
        auto variant = [&](const char* name, QByteArray bytes, const QString& detail) {
            const QString p = path(QStringLiteral("damaged-%1.bin").arg(QLatin1String(name)).replace(QLatin1Char(' '), QLatin1Char('-')));
            writeAll(p, bytes);
            QTest::newRow(name) << p << detail;
        };
        variant("last byte missing", q.left(q.size() - 1), QStringLiteral("file ends inside the tensor data"));
        QByteArray old = q;
        // The stored ftype is the base type plus the format version times GGML_QNT_VERSION_FACTOR;
        // here version 1 is used in place of the current one.
        setFtype(old, GGML_FTYPE_MOSTLY_Q5_1 + 1 * GGML_QNT_VERSION_FACTOR);
        variant("older quantization format", old, QStringLiteral("format version 1"));
        QByteArray f16Claimed = f16;
        // An f16 file whose header claims q5_1 at the current version while its matrices stay f16.
        setFtype(f16Claimed, GGML_FTYPE_MOSTLY_Q5_1 + GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR);
        variant("f16 matrices in a q5_1 file", f16Claimed, QStringLiteral("stored as f16 in a file of q5_1 weights"));
        QByteArray qClaimed = q;
        // A q5_1 file whose header claims plain f16, with no version added.
        setFtype(qClaimed, GGML_FTYPE_MOSTLY_F16);
        variant("q5_1 matrices in an f16 file", qClaimed, QStringLiteral("stored as q5_1 in a file of f16 weights"));
        QByteArray someF16 = q;
        // A weight type ggml itself cannot handle; the validator must refuse it before whisper.cpp
        // sees it.
        setFtype(someF16, GGML_FTYPE_MOSTLY_Q4_1_SOME_F16 + GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR);
        variant("weight type ggml aborts on", someF16, QStringLiteral("unknown weight type"));
    }

    void validatorTurnsAwayDamagedQuantizedFiles()
    {
        QFETCH(QString, file);
        QFETCH(QString, detail);
        try {
            // The default validation every loaded model goes through; each row must fail with
            // invalidModelFile and name its reason.
            ggmlmodel::validateModelFile(file);
            QFAIL("accepted");
        } catch (const SpeechEngineError& e) {
            QCOMPARE(e.code(), Code::invalidModelFile);
            QVERIFY2(e.detail().contains(detail), qPrintable(e.detail()));
        }
    }

    void realTinyEnInQ5_1IsSmallerAndStillHearsJfk()
    {
        const QString model = testenv::tinyModelPath();
        if (model.isEmpty())
            QSKIP("tiny.en model not found: run scripts/fetch-model.sh (or set WENDRA_TEST_MODEL)");
        if (!QFileInfo(cliPath).isExecutable())
            QSKIP("wendra-cli not built");
        const QString out = path(QStringLiteral("tiny.en-q5_1.bin"));
        // Passes the model's own SHA-1, so the checksum check succeeds and the quantization itself
        // is what is tested.
        modelquant::quantizeModel(model, out, ModelVariant::q5_1, ggmlmodel::sha1OfFile(model));
        const ggmlmodel::ModelFileInfo info = ggmlmodel::validateModelFile(out);
        QCOMPARE(info.modelType(), QStringLiteral("tiny"));
        QCOMPARE(info.weightFtype, qint32(GGML_FTYPE_MOSTLY_Q5_1));
        // Requires strictly less than half of the original file's size.
        QVERIFY2(info.fileSize < QFileInfo(model).size() / 2,
                 qPrintable(QStringLiteral("%1 of %2 bytes").arg(info.fileSize).arg(QFileInfo(model).size())));

        // The trial runs in a child process with one thread; the test passes only when the child
        // started and returned an ok verdict.
        const ModelProbe::Result trial = ModelProbe({cliPath, {QStringLiteral("probe-model")}}).run(out, 1);
        QVERIFY2(trial.started && trial.verdict == ModelProbe::Verdict::ok, qPrintable(ModelProbe::describe(trial)));

        // The words, heard in a child: an engine fault must fail this test, not end the run.
        QProcess p;
        // The transcription also runs in a child process, so an engine crash shows up as an
        // abnormal exit status here.
        p.start(cliPath, {QStringLiteral("transcribe"), QStringLiteral(WENDRA_JFK_WAV), QStringLiteral("--model"), out,
                          QStringLiteral("--threads"), QStringLiteral("1")});
        // Allows up to 240 seconds before counting the transcription as failed.
        QVERIFY(p.waitForFinished(240000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // Normalising makes the phrase checks independent of case and punctuation in the output.
        const QString heard = normalised(QString::fromUtf8(p.readAllStandardOutput()));
        QVERIFY2(heard.contains(QStringLiteral("my fellow americans")), qPrintable(heard));
        QVERIFY2(heard.contains(QStringLiteral("what your country can do for you")), qPrintable(heard));
        QVERIFY2(heard.contains(QStringLiteral("what you can do for your country")), qPrintable(heard));
    }
};

QTEST_GUILESS_MAIN(TestModelQuantizer)
#include "tst_ModelQuantizer.moc"
