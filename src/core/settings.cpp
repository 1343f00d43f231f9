/*
 * Reads addresses and host names from environment variables at every call, so a changed variable
 * shows up on the next call without a restart. Single values go through value_or and comma lists
 * through list_or. The video site's host names are lower-cased, while addresses keep their case
 * because URL paths can be case-sensitive.
 */
#include "core/settings.h"

namespace morvelin::settings {

QString value_or(const char* variable, const QString& fallback) {
    // Trimming comes first, so a variable holding just spaces counts as unset.
    const QString value = qEnvironmentVariable(variable).trimmed();
    return value.isEmpty() ? fallback : value;
}

static QStringList list_or(const char* variable, const QStringList& fallback) {
    const QString value = qEnvironmentVariable(variable).trimmed();
    if (value.isEmpty())
        return fallback;
    // The variable's list replaces the fallback and isn't merged with it; " A.com, b.com" gives
    // a.com and b.com.
    QStringList out;
    for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out << part.trimmed().toLower();
    return out;
}

QString web_service_base() {
    return value_or("MORVELIN_WEB_SERVICE_BASE", QStringLiteral("https://service.morvelin.app"));
}

QString video_site_domain() {
    return value_or("MORVELIN_VIDEO_SITE_DOMAIN", QStringLiteral("youtube.com")).toLower();
}

QString video_site_short_host() {
    return value_or("MORVELIN_VIDEO_SITE_SHORT_HOST", QStringLiteral("youtu.be")).toLower();
}

QStringList video_site_stream_hosts() {
    return list_or("MORVELIN_VIDEO_SITE_STREAM_HOSTS", {QStringLiteral("googlevideo.com")});
}

QStringList video_site_hosts() {
    const QString domain = video_site_domain();
    return list_or("MORVELIN_VIDEO_SITE_HOSTS",
                   {domain, QStringLiteral("www.") + domain, QStringLiteral("m.") + domain,
                    QStringLiteral("music.") + domain, video_site_short_host()});
}

QString video_site_thumbnail_base() {
    return value_or("MORVELIN_VIDEO_SITE_THUMB_BASE", QStringLiteral("https://i.ytimg.com"));
}

QString paste_host() { return value_or("MORVELIN_PASTE_HOST", QStringLiteral("pastebin.com")); }

QString qr_service_base() {
    return value_or("MORVELIN_QR_SERVICE_BASE", QStringLiteral("https://api.qrserver.com"));
}

QString ytdlp_release_base() {
    return value_or("MORVELIN_YTDLP_RELEASE_BASE",
                    QStringLiteral("https://github.com/yt-dlp/yt-dlp/releases/latest/download"));
}

QString ytdlp_release_page() {
    return value_or("MORVELIN_YTDLP_RELEASE_PAGE",
                    QStringLiteral("https://github.com/yt-dlp/yt-dlp/releases/latest"));
}

QString extra_ca_file() { return value_or("MORVELIN_EXTRA_CA_FILE", QString()); }

} // namespace morvelin::settings
