#include "core/libvlc_api.h"

#include "core/libvlc_counts.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <atomic>
#include <dlfcn.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace morvelin {

namespace {
LibVlcApi g_api;
bool g_loaded = false;

// The library's own entry points behind the counting ones put in the table.
LibVlcApi g_real;
std::atomic<int> g_instances{0};
std::atomic<int> g_media_players{0};
std::atomic<int> g_media{0};

template <typename T> T* counted(T* made, std::atomic<int>& count) {
    if (made) count.fetch_add(1);
    return made;
}

libvlc_instance_t* counted_new(int argc, const char* const* argv) {
    return counted(g_real.libvlc_new(argc, argv), g_instances);
}
void counted_retain(libvlc_instance_t* instance) {
    if (instance) g_instances.fetch_add(1);
    g_real.libvlc_retain(instance);
}
void counted_release(libvlc_instance_t* instance) {
    if (instance) g_instances.fetch_sub(1);
    g_real.libvlc_release(instance);
}
libvlc_media_t* counted_media_new_path(libvlc_instance_t* instance, const char* path) {
    return counted(g_real.libvlc_media_new_path(instance, path), g_media);
}
libvlc_media_t* counted_media_new_location(libvlc_instance_t* instance, const char* mrl) {
    return counted(g_real.libvlc_media_new_location(instance, mrl), g_media);
}
void counted_media_release(libvlc_media_t* media) {
    if (media) g_media.fetch_sub(1);
    g_real.libvlc_media_release(media);
}
libvlc_media_player_t* counted_media_player_new(libvlc_instance_t* instance) {
    return counted(g_real.libvlc_media_player_new(instance), g_media_players);
}
void counted_media_player_release(libvlc_media_player_t* player) {
    if (player) g_media_players.fetch_sub(1);
    g_real.libvlc_media_player_release(player);
}

// libVLC runs every item on threads of its own (input, decoders, outputs), and glibc gives
// threads heap arenas of their own, up to eight per core: what one item's threads freed was not
// reused by the next item's, so each video-effect clip left tens of MB behind. A few arenas
// serve all of them.
constexpr int kHeapArenas = 2;

void limit_heap_arenas() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, kHeapArenas);
#endif
}

} // namespace

LibVlcCounts libvlc_live_counts() {
    return {g_instances.load(), g_media_players.load(), g_media.load()};
}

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
    g_real = api;
    api.libvlc_new = &counted_new;
    api.libvlc_retain = &counted_retain;
    api.libvlc_release = &counted_release;
    api.libvlc_media_new_path = &counted_media_new_path;
    api.libvlc_media_new_location = &counted_media_new_location;
    api.libvlc_media_release = &counted_media_release;
    api.libvlc_media_player_new = &counted_media_player_new;
    api.libvlc_media_player_release = &counted_media_player_release;
    g_api = api;
    g_loaded = true;
    limit_heap_arenas();
    return true;
}

QString libvlc_error_text(const QString& fallback) {
    const LibVlcApi* vlc = libvlc_api();
    const char* message = vlc ? vlc->libvlc_errmsg() : nullptr;
    return message && *message ? QString::fromUtf8(message) : fallback;
}

// The scheme of a location ("http" in "http://host/x"), or "" for a plain path. One letter
// before the colon is a Windows drive, not a scheme.
static QString location_scheme(const QString& source) {
    const int colon = source.indexOf(QLatin1Char(':'));
    if (colon < 2)
        return {};
    for (int i = 0; i < colon; ++i) {
        const QChar c = source.at(i);
        const bool punctuation =
            c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.');
        const bool allowed = c.isLetter() || (i > 0 && (c.isDigit() || punctuation));
        if (!allowed || c.unicode() > 0x7f)
            return {};
    }
    return source.left(colon).toLower();
}

libvlc_media_t* libvlc_media_for_source(libvlc_instance_t* instance, const QString& source,
                                        QString* error) {
    const LibVlcApi* vlc = libvlc_api();
    auto fail = [error](const QString& why) -> libvlc_media_t* {
        if (error)
            *error = why;
        return nullptr;
    };
    if (!vlc || !instance)
        return fail(QStringLiteral("libvlc is not loaded"));
    if (source.isEmpty())
        return fail(QStringLiteral("empty path"));
    QString local_path;
    // An existing file is a file whatever its name looks like; libvlc gets it as a file URI.
    const QString scheme = QFileInfo::exists(source) ? QString() : location_scheme(source);
    if (scheme.isEmpty()) {
        local_path = QFileInfo(source).absoluteFilePath();
    } else if (scheme == QLatin1String("file")) {
        const QUrl url(source);
        if (!url.isValid() || !url.isLocalFile())
            return fail(QStringLiteral("not a local file: ") + source.left(80));
        local_path = url.toLocalFile();
    } else if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return fail(QStringLiteral("refused location (only local files and http(s) links): ") +
                    source.left(80));
    }
    const QByteArray native = QDir::toNativeSeparators(local_path).toUtf8();
    libvlc_media_t* media =
        local_path.isEmpty()
            ? vlc->libvlc_media_new_location(instance, source.toUtf8().constData())
            : vlc->libvlc_media_new_path(instance, native.constData());
    if (!media)
        return fail(libvlc_error_text(QStringLiteral("libvlc could not make a media")));
    // libvlc's own MP3 reader lands a seek up to a few hundred milliseconds off, more with every
    // seek; ffmpeg's lands where it is asked (the deck loop and CUE rely on it).
    if (local_path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive))
        vlc->libvlc_media_add_option(media, ":demux=avformat");
    return media;
}

} // namespace morvelin
