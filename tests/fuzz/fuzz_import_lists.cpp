// libFuzzer target for the ADD URL parsers: the first byte picks the parser (a downloaded list
// or a yt-dlp listing run), the rest is its input. Aborts on any link that is not a
// well-formed http(s) link.

#include "library/import_rules.h"
#include "support/web_link_check.h"

#include <cstdint>
#include <cstdlib>

using namespace morvelin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    std::vector<ListEntry> entries;
    if (data[0] & 1) {
        YtDlp::Result run;
        run.started = true;
        run.exit_code = (data[0] >> 1) & 3;
        run.out = bytes;
        const YtListing listing = parse_yt_listing(run);
        if (listing.ok != listing.error.isEmpty()) std::abort();
        if (int(listing.entries.size()) > kYtListMaxEntries) std::abort();
        entries = listing.entries;
    } else {
        entries = _parse_m3u_or_link_list(decode_list_text(bytes), QStringLiteral("Track"));
    }
    for (const ListEntry& e : entries)
        if (!test::is_clean_web_link(e.url) || e.title.isEmpty()) std::abort();
    return 0;
}
