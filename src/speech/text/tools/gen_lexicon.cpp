// Build-time generator of the word segmenter's lexicon. Reads a word list (one
// entry per line, UTF-8), lower-cases every entry with the same Unicode case
// mapping the segmenter uses at run time, drops duplicates, sorts by UTF-8
// bytes and writes a C++ source with one constant blob and its offsets.
//
//     gen_lexicon <word list> <output .cpp>
#include <QFile>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

static void appendEscaped(std::string& out, const std::string& word)
{
    for (unsigned char c : word) {
        if (c >= 0x80 || c == '"' || c == '\\' || c == '?' || c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", unsigned(c));
            out += buf;
        } else {
            out += char(c);
        }
    }
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: gen_lexicon <word list> <output.cpp>\n");
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "gen_lexicon: cannot read %s\n", argv[1]);
        return 1;
    }
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(in.readAll());
    if (decode.hasError()) {
        std::fprintf(stderr, "gen_lexicon: %s is not valid UTF-8\n", argv[1]);
        return 1;
    }

    std::vector<std::string> words;
    words.reserve(200000);
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (!line.isEmpty())
            words.push_back(line.toString().toLower().toStdString());
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    if (words.size() < 1000) {
        std::fprintf(stderr, "gen_lexicon: %s holds only %zu words\n", argv[1], words.size());
        return 1;
    }

    std::string out;
    out.reserve(8u << 20);
    out += "// Generated at build time by gen_lexicon from ";
    out += argv[1];
    out += ". Do not edit.\n#include \"speech/text/Lexicon.h\"\n\n"
           "namespace WordSegmenter::lexicon {\n\nconst char words[] =\n";
    std::vector<std::uint32_t> offsets;
    offsets.reserve(words.size() + 1);
    std::uint32_t at = 0;
    for (const std::string& w : words) {
        offsets.push_back(at);
        at += std::uint32_t(w.size() + 1);
        out += '"';
        appendEscaped(out, w);
        out += "\\n\"\n";
    }
    offsets.push_back(at);
    out += ";\n\nconst std::uint32_t offsets[] = {";
    for (size_t i = 0; i < offsets.size(); ++i) {
        out += (i % 12 == 0) ? "\n    " : " ";
        out += std::to_string(offsets[i]);
        out += ',';
    }
    out += "\n};\n\nconst std::uint32_t count = " + std::to_string(words.size()) + ";\n\n}\n";

    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(out.data(), qint64(out.size())) != qint64(out.size())) {
        std::fprintf(stderr, "gen_lexicon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
