#pragma once
// Addresses and host names the program talks to. Each has a built-in value and an environment
// variable that replaces it (tests point them at 127.0.0.1).

#include <QString>
#include <QStringList>

namespace morvelin::settings {

// Base address of the maker's web service (server messages, remote karaoke).
// MORVELIN_WEB_SERVICE_BASE
QString web_service_base();

// The video site's domain ("youtube.com"). MORVELIN_VIDEO_SITE_DOMAIN
QString video_site_domain();
// The video site's short-link host ("youtu.be"). MORVELIN_VIDEO_SITE_SHORT_HOST
QString video_site_short_host();
// Host domains of the video site's media streams. MORVELIN_VIDEO_SITE_STREAM_HOSTS (comma list)
QStringList video_site_stream_hosts();
// Every host whose http(s) links may be handed to yt-dlp as video-site items: the domain, its
// subdomains (www., m., music.) and the short-link host. MORVELIN_VIDEO_SITE_HOSTS (comma list)
QStringList video_site_hosts();
// Base of the video site's thumbnail pictures. MORVELIN_VIDEO_SITE_THUMB_BASE
QString video_site_thumbnail_base();

// Host of the public paste service read by ADD URL. MORVELIN_PASTE_HOST
QString paste_host();

// Base address of the QR image web service. MORVELIN_QR_SERVICE_BASE
QString qr_service_base();

// The yt-dlp release download: the tool, its SHA-256 checksum list and its release page.
// MORVELIN_YTDLP_RELEASE_BASE, MORVELIN_YTDLP_RELEASE_PAGE
QString ytdlp_release_base();
QString ytdlp_release_page();

// A PEM file of extra certificates that TLS connections trust beside the system's, for a test
// server's self-signed certificate; empty (the default) adds none. MORVELIN_EXTRA_CA_FILE
QString extra_ca_file();

// The text of an environment variable, or `fallback` when it is unset or empty.
QString value_or(const char* variable, const QString& fallback);

} // namespace morvelin::settings
