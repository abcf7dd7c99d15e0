#include "speech/engine/CpuBackend.h"

#include "settings/ConsoleLine.h"
#include "speech/engine/WhisperEngine.h"

#include <ggml-backend.h>
#include <whisper.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <mutex>

#ifdef GGML_BACKEND_DL
#include <dlfcn.h>
#endif

namespace cpubackend {
namespace {

// ggml lists some of its own build options among the features; they say
// nothing about the processor.
bool isBuildOption(const QString& name)
{
    static const QStringList options{QStringLiteral("REPACK"),     QStringLiteral("LLAMAFILE"), QStringLiteral("OPENMP"),
                                     QStringLiteral("ACCELERATE"), QStringLiteral("CPU_HBM"),   QStringLiteral("KLEIDIAI")};
    return options.contains(name);
}

ggml_backend_reg_t cpuRegistration()
{
    ggml_backend_dev_t device = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    return device ? ggml_backend_dev_backend_reg(device) : nullptr;
}

// What the backend was compiled for (not what the processor has): the
// native backend reports this machine's extensions, a module its level's.
QStringList featuresOf(ggml_backend_reg_t reg)
{
    QStringList names;
    auto getFeatures = reinterpret_cast<ggml_backend_get_features_t>(
        ggml_backend_reg_get_proc_address(reg, "ggml_backend_get_features"));
    if (!getFeatures)
        return names;
    for (const ggml_backend_feature* f = getFeatures(reg); f && f->name; ++f) {
        const QString name = QString::fromUtf8(f->name);
        if (isBuildOption(name))
            continue;
        const QString value = QString::fromUtf8(f->value);
        names << (value == QLatin1String("1") ? name : name + QLatin1Char('=') + value);
    }
    return names;
}

#ifdef GGML_BACKEND_DL

const QString modulePrefix = QStringLiteral("libggml-cpu-");
const QString moduleSuffix = QStringLiteral(".so");

// The shared object that holds `address`, as a file path.
QString libraryOf(const void* address)
{
    Dl_info where{};
    if (!dladdr(address, &where) || !where.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(where.dli_fname)).absoluteFilePath();
}

QStringList builtVariants(const QString& folder)
{
    QStringList names;
    const QStringList files = QDir(folder).entryList({modulePrefix + QLatin1Char('*') + moduleSuffix}, QDir::Files, QDir::Name);
    for (const QString& file : files)
        names << file.mid(modulePrefix.size(), file.size() - modulePrefix.size() - moduleSuffix.size());
    return names;
}

Info loadModule()
{
    Info info;
    // The modules sit next to the libggml this process runs with: the build's
    // bin folder, or <libdir>/wendra of an installation, whichever the
    // program's RPATH led the dynamic linker to. Modules from any other ggml
    // build would not match its ABI.
    const QString libggml = libraryOf(reinterpret_cast<const void*>(&ggml_backend_load_all_from_path));
    if (libggml.isEmpty()) {
        info.problem = QStringLiteral("the speech engine's CPU modules (the folder of libggml is unknown)");
        return info;
    }
    info.folder = QFileInfo(libggml).canonicalPath();
    const QStringList built = builtVariants(info.folder);
    if (built.isEmpty()) {
        info.problem = QStringLiteral("the speech engine's CPU modules (none in %1)").arg(info.folder);
        return info;
    }
    const QString forced = qEnvironmentVariable("WENDRA_CPU_VARIANT").trimmed();
    if (!forced.isEmpty()) {
        if (!built.contains(forced)) {
            info.problem = QStringLiteral("CPU variant %1 (asked for by WENDRA_CPU_VARIANT; this build has %2)")
                               .arg(forced, built.join(QStringLiteral(", ")));
            return info;
        }
        const QByteArray path = QFile::encodeName(info.folder + QLatin1Char('/') + modulePrefix + forced + moduleSuffix);
        // ggml's loader refuses a module whose score says this processor lacks its instructions.
        if (!ggml_backend_load(path.constData())) {
            info.problem =
                QStringLiteral("the instructions CPU variant %1 needs (asked for by WENDRA_CPU_VARIANT)").arg(forced);
            return info;
        }
        info.note = QStringLiteral("forced by WENDRA_CPU_VARIANT");
    } else {
        // Scores every libggml-cpu-*.so in the folder on this processor and loads the best.
        ggml_backend_load_all_from_path(QFile::encodeName(info.folder).constData());
    }
    ggml_backend_reg_t reg = cpuRegistration();
    if (!reg) {
        info.problem = QStringLiteral("a CPU variant that runs on this processor (this build has %1)")
                           .arg(built.join(QStringLiteral(", ")));
        return info;
    }
    // Which file ggml chose: the module that holds the backend's functions.
    const QString module = QFileInfo(libraryOf(ggml_backend_reg_get_proc_address(reg, "ggml_backend_get_features"))).fileName();
    info.variant = module.startsWith(modulePrefix) && module.endsWith(moduleSuffix)
                       ? module.mid(modulePrefix.size(), module.size() - modulePrefix.size() - moduleSuffix.size())
                       : module;
    info.features = featuresOf(reg);
    info.available = true;
    return info;
}

#else

Info linkedBackend()
{
    Info info;
    ggml_backend_reg_t reg = cpuRegistration();
    if (!reg) {
        info.problem = QStringLiteral("ggml's CPU backend (not in this build)");
        return info;
    }
    info.variant = QStringLiteral("native");
    info.features = featuresOf(reg);
    info.available = true;
    if (!qEnvironmentVariableIsEmpty("WENDRA_CPU_VARIANT"))
        info.note = QStringLiteral("WENDRA_CPU_VARIANT ignored: this build has no CPU variants");
    return info;
}

#endif

}  // namespace

const Info& load()
{
    static const Info info = [] {
        // ggml's loader reports each module it looks at; only warnings and errors get through.
        WhisperEngine::installLogFilter();
#ifdef GGML_BACKEND_DL
        return loadModule();
#else
        return linkedBackend();
#endif
    }();
    return info;
}

QString describe(const Info& info)
{
    if (!info.available)
        return QStringLiteral("unavailable, missing ") + info.problem;
    QString text = info.variant == QLatin1String("native") ? info.variant : QStringLiteral("variant ") + info.variant;
    text += QStringLiteral(" (") +
            (info.features.isEmpty() ? QStringLiteral("base instruction set") : info.features.join(QLatin1Char(' '))) +
            QLatin1Char(')');
    if (!info.note.isEmpty())
        text += QStringLiteral("; ") + info.note;
    return text;
}

QString engineVersion()
{
    return QStringLiteral("whisper.cpp ") + QString::fromUtf8(whisper_version());
}

namespace {
std::atomic_bool announced{true};
}  // namespace

void setAnnounced(bool on)
{
    announced = on;
}

void announce()
{
    if (!announced)
        return;
    static std::once_flag once;
    std::call_once(once, [] {
        console::line(QStringLiteral("WhisperKitService"), QStringLiteral("CPU backend: "), describe(load()));
    });
}

}  // namespace cpubackend
