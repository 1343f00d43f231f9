#pragma once
// The well-formed http(s) link test the parser checks use, written apart from the parser's own.

#include <QString>
#include <QUrl>

namespace morvelin::test {

inline bool is_clean_web_link(const QString& link) {
    if (!link.startsWith(QLatin1String("http://")) && !link.startsWith(QLatin1String("https://")))
        return false;
    for (const QChar c : link)
        if (c.isSpace() || c.category() == QChar::Other_Control) return false;
    const QUrl url(link, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

} // namespace morvelin::test
