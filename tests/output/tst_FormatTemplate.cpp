/*
 * Tests FormatTemplate: the fixed list of six built-in templates, equality and hashing over every
 * field, a byte-for-byte JSON round trip of a golden record, strict decoding that rejects missing
 * or mistyped keys, and resolving a selected id to a template. The custom helper makes a
 * non-built-in template with a fresh UUID and both dates set 700000000 s after
 * JsonCoding::referenceDate. The golden record stores its dates as seconds from that same
 * reference date, so its createdAt of 700000000.5 decodes to 700000000500 ms. Because encodeList
 * must reproduce the golden bytes exactly, key order, id case and number formatting in the encoder
 * all matter.
 */
#include "output/FormatTemplate.h"
#include "settings/JsonCoding.h"

#include <QJsonDocument>
#include <QSet>
#include <QtTest>

namespace {
FormatTemplate custom(const QString& name, const QString& prompt)
{
    const QDateTime t = JsonCoding::referenceDate().addSecs(700000000);
    // The id is new on every call, so two calls never give equal templates.
    return FormatTemplate{QUuid::createUuid(), name, prompt, false, t, t};
}

// Compact JSON with alphabetically ordered keys (QJsonObject sorts them), an upper-case id, a
// fractional createdAt and an escaped quote in the prompt.
const QByteArray goldenTemplate =
    "{\"createdAt\":700000000.5,\"id\":\"0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0\",\"isBuiltin\":false,"
    "\"name\":\"Tweet\",\"systemPrompt\":\"Rewrite {{transcript}} as a \\\"tweet\\\".\",\"updatedAt\":700000100}";
}  // namespace

class TestFormatTemplate : public QObject {
    Q_OBJECT
private slots:
    void builtinsInDisplayOrderWithFixedIds()
    {
        const QList<FormatTemplate>& b = FormatTemplate::builtinTemplates();
        QCOMPARE(b.size(), 6);
        const QStringList names{"Raw", "Clean", "Bullet List", "Email Draft", "Summary", "Code Comment"};
        // Ids are the all-zero UUID with a last digit, and display order differs from id order:
        // "Clean" is shown second but ends in 6.
        const QStringList idEnds{"1", "6", "2", "3", "4", "5"};
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(b[i].name, names[i]);
            QCOMPARE(JsonCoding::encodeUuid(b[i].id), QStringLiteral("00000000-0000-0000-0000-00000000000") + idEnds[i]);
            QVERIFY(b[i].isBuiltin);
            QCOMPARE(b[i].createdAt, JsonCoding::referenceDate());
            QCOMPARE(b[i].updatedAt, JsonCoding::referenceDate());
            // Only "Raw", at index 0, applies no formatting.
            QCOMPARE(b[i].appliesFormatting(), i != 0);
            // No built-in prompt contains the placeholder, so placement sends the prompt as the
            // system message and the transcript as its own user message.
            QVERIFY(!b[i].systemPrompt.contains(FormatTemplate::transcriptPlaceholder()));
        }
        // The default template is "Raw", the first built-in.
        QCOMPARE(FormatTemplate::defaultTemplate(), b.first());
        QCOMPARE(b[1].systemPrompt,
                 QStringLiteral("Fix any spacing, punctuation, and capitalization issues in the following dictated text. "
                                "Do not change the meaning, tone, or structure. Remove filler words (um, uh). Return "
                                "only the corrected text."));
        QCOMPARE(b[2].systemPrompt, QStringLiteral("Convert the following transcript into a clean markdown bullet list. "
                                                   "Fix grammar and remove filler words."));
        QCOMPARE(b[3].systemPrompt, QStringLiteral("Format the following transcript as a professional email draft. Add "
                                                   "appropriate greeting and sign-off. Fix grammar."));
        QCOMPARE(b[4].systemPrompt, QStringLiteral("Summarize the following transcript concisely in 1-3 sentences. "
                                                   "Preserve key information."));
        QCOMPARE(b[5].systemPrompt, QStringLiteral("Convert the following transcript into a clean code comment. Use // "
                                                   "style. Be concise and technical."));
    }

    void equalityCoversEveryField()
    {
        const FormatTemplate a = custom(QStringLiteral("Tweet"), QStringLiteral("Be short."));
        QCOMPARE(a, a);
        // A copy must hash equal so that templates can be used in QSet.
        QCOMPARE(qHash(a), qHash(FormatTemplate(a)));
        auto changed = [&](auto mutate) {
            FormatTemplate b = a;
            mutate(b);
            return b != a;
        };
        QVERIFY(changed([](FormatTemplate& t) { t.name += 'x'; }));
        QVERIFY(changed([](FormatTemplate& t) { t.systemPrompt += 'x'; }));
        QVERIFY(changed([](FormatTemplate& t) { t.isBuiltin = true; }));
        QVERIFY(changed([](FormatTemplate& t) { t.createdAt = t.createdAt.addMSecs(1); }));
        QVERIFY(changed([](FormatTemplate& t) { t.updatedAt = t.updatedAt.addMSecs(1); }));
        QVERIFY(changed([](FormatTemplate& t) { t.id = QUuid::createUuid(); }));
        // Two built-ins differ; a copy of a built-in's text with its own id is another template.
        QVERIFY(FormatTemplate::builtinTemplates()[0] != FormatTemplate::builtinTemplates()[1]);
        FormatTemplate lookalike = FormatTemplate::builtinTemplates()[1];
        lookalike.id = QUuid::createUuid();
        lookalike.isBuiltin = false;
        QVERIFY(lookalike != FormatTemplate::builtinTemplates()[1]);
        // The two copies of a collapse into one, and the lookalike stays separate, giving 2.
        QSet<FormatTemplate> set{a, a, lookalike};
        QCOMPARE(set.size(), 2);
    }

    void goldenTemplateRoundTripsByteForByte()
    {
        const auto list = FormatTemplate::decodeList("[" + goldenTemplate + "]");
        QVERIFY(list);
        QCOMPARE(list->size(), 1);
        const FormatTemplate& t = list->first();
        QCOMPARE(t.name, QStringLiteral("Tweet"));
        // 700000000.5 s after the reference date is 700000000500 ms.
        QCOMPARE(t.createdAt, JsonCoding::referenceDate().addMSecs(700000000500LL));
        QCOMPARE(FormatTemplate::encodeList(*list), "[" + goldenTemplate + "]");
    }

    void idIsReadInEitherCaseAndWrittenInUpperCase()
    {
        QByteArray lower = goldenTemplate;
        // Only the case of the id changes; decoding must accept it, and encoding writes it back in
        // upper case.
        lower.replace("0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0", "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");
        const auto t = FormatTemplate::fromJson(QJsonDocument::fromJson(lower).object());
        QVERIFY(t);
        QCOMPARE(t->toJson().value("id").toString(), QStringLiteral("0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0"));
    }

    void templateWithAMissingOrMistypedKeyIsRejected_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");  // undefined: the key is removed
        for (const char* k : {"id", "name", "systemPrompt", "isBuiltin", "createdAt", "updatedAt"})
            QTest::addRow("without %s", k) << QString::fromLatin1(k) << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("id not a UUID") << "id" << QJsonValue("Tweet");
        // The braced UUID form is rejected even though the digits are valid.
        QTest::newRow("id with braces") << "id" << QJsonValue("{0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}");
        QTest::newRow("name null") << "name" << QJsonValue(QJsonValue::Null);
        QTest::newRow("prompt a number") << "systemPrompt" << QJsonValue(3);
        QTest::newRow("flag a string") << "isBuiltin" << QJsonValue("false");
        // Dates must be JSON numbers; an ISO date string is refused.
        QTest::newRow("date a string") << "createdAt" << QJsonValue("2024-05-01T10:00:00Z");
    }
    void templateWithAMissingOrMistypedKeyIsRejected()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QJsonObject o = QJsonDocument::fromJson(goldenTemplate).object();
        if (value.isUndefined())
            o.remove(key);
        else
            o.insert(key, value);
        QVERIFY(!FormatTemplate::fromJson(o));
        // One bad element rejects the whole stored list.
        const QByteArray list = "[" + goldenTemplate + "," + QJsonDocument(o).toJson(QJsonDocument::Compact) + "]";
        QVERIFY(!FormatTemplate::decodeList(list));
    }

    void extraKeysAreIgnored()
    {
        QJsonObject o = QJsonDocument::fromJson(goldenTemplate).object();
        o.insert(QStringLiteral("color"), QStringLiteral("blue"));
        // An unknown key does not stop decoding.
        QVERIFY(FormatTemplate::fromJson(o));
    }

    void selectionResolvesBuiltinsThenCustomFormats()
    {
        const FormatTemplate mine = custom(QStringLiteral("Tweet"), QStringLiteral("Be short."));
        const QList<FormatTemplate> customs{mine};
        const FormatTemplate& raw = FormatTemplate::builtinTemplates()[0];
        const FormatTemplate& summary = FormatTemplate::builtinTemplates()[4];
        // Nothing selected, or "Raw": nothing to format.
        QVERIFY(!FormatTemplate::resolve(std::nullopt, customs));
        QCOMPARE(FormatTemplate::resolve(raw.id, customs), std::optional<FormatTemplate>(raw));
        // "Raw" resolves to a template, but that template applies no formatting.
        QVERIFY(!FormatTemplate::resolve(raw.id, customs)->appliesFormatting());
        QCOMPARE(FormatTemplate::resolve(summary.id, customs), std::optional<FormatTemplate>(summary));
        QCOMPARE(FormatTemplate::resolve(mine.id, customs), std::optional<FormatTemplate>(mine));
        // A deleted custom template is simply not found.
        QVERIFY(!FormatTemplate::resolve(mine.id, {}));
        // A custom template that reuses a built-in's id loses to the built-in.
        FormatTemplate impostor = mine;
        impostor.id = summary.id;
        // Built-ins are searched before custom templates, so the built-in wins a shared id.
        QCOMPARE(FormatTemplate::resolve(summary.id, {impostor}), std::optional<FormatTemplate>(summary));
        // An empty prompt never formats, whatever its name or flag.
        QVERIFY(!custom(QStringLiteral("Clean"), QString()).appliesFormatting());
    }
};

QTEST_GUILESS_MAIN(TestFormatTemplate)
#include "tst_FormatTemplate.moc"
