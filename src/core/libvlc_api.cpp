#include "core/libvlc_api.h"

#include <QDir>
#include <QFileInfo>
#include <dlfcn.h>

namespace morvelin {

namespace {
LibVlcApi g_api;
bool g_loaded = false;
} // namespace

const LibVlcApi* libvlc_api() { return g_loaded ? &g_api : nullptr; }

bool preload_global(const QString& path, QString* error) {
    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle && error)
        *error = QString::fromLocal8Bit(::dlerror());
    return handle != nullptr;
}

bool load_libvlc(const QString& lib_dir, QString* error) {
    if (g_loaded)
        return true;
    QStringList candidates;
#if defined(Q_OS_MACOS)
    const QStringList names{QStringLiteral("libvlc.dylib")};
#elif defined(Q_OS_WIN)
    const QStringList names{QStringLiteral("libvlc.dll")};
#else
    const QStringList names{QStringLiteral("libvlc.so.5"), QStringLiteral("libvlc.so")};
#endif
    for (const QString& name : names) {
        if (!lib_dir.isEmpty() && QFileInfo(QDir(lib_dir).filePath(name)).isFile())
            candidates << QDir(lib_dir).filePath(name);
    }
    candidates << names;
    void* handle = nullptr;
    QString last_error = QStringLiteral("libvlc not found");
    for (const QString& candidate : candidates) {
        handle = ::dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_GLOBAL);
        if (handle)
            break;
        last_error = QString::fromLocal8Bit(::dlerror());
    }
    if (!handle) {
        if (error)
            *error = last_error;
        return false;
    }
    LibVlcApi api;
    api.handle = handle;
    QStringList missing;
#define MORVELIN_LIBVLC_RESOLVE(name)                                                           \
    api.name = reinterpret_cast<decltype(api.name)>(::dlsym(handle, #name));                    \
    if (!api.name)                                                                              \
        missing << QStringLiteral(#name);
    MORVELIN_LIBVLC_FUNCTIONS(MORVELIN_LIBVLC_RESOLVE)
#undef MORVELIN_LIBVLC_RESOLVE
    if (!missing.isEmpty()) {
        if (error)
            *error = QStringLiteral("libvlc lacks ") + missing.join(QStringLiteral(", "));
        ::dlclose(handle);
        return false;
    }
    g_api = api;
    g_loaded = true;
    return true;
}

} // namespace morvelin
