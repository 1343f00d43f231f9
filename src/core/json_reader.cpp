/*
 * Scans raw bytes once with a small stack of open brackets, and hands them to the JSON library
 * only if no bound was passed. Both a refusal and a parser exception end up as error text in the
 * result, so the caller tests one flag.
 */
#include "core/json_reader.h"

#include <vector>

namespace morvelin {

QString json_bounds_error(QByteArrayView bytes, const JsonBounds& bounds) {
    if (bounds.max_bytes > 0 && bytes.size() > bounds.max_bytes)
        return QStringLiteral("JSON text of %1 bytes is larger than the %2 allowed")
            .arg(bytes.size())
            .arg(bounds.max_bytes);
    // Members seen so far in each open object; -1 for an open array.
    std::vector<int> open;
    open.reserve(static_cast<size_t>(bounds.max_depth) + 1);
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        const char c = *p++;
        switch (c) {
        case '"':
            // Brackets and colons inside strings must not count. A backslash takes the next
            // character with it, so an escaped quote does not end the string.
            while (p < end && *p != '"') {
                if (*p == '\\' && p + 1 < end) ++p;
                ++p;
            }
            ++p;
            break;
        case '[':
        case '{':
            // Tested before the push: with a limit of 64, the 65th open bracket is refused.
            if (static_cast<int>(open.size()) >= bounds.max_depth)
                return QStringLiteral("JSON nested deeper than %1 levels").arg(bounds.max_depth);
            open.push_back(c == '{' ? 0 : -1);
            break;
        case ']':
        case '}':
            if (!open.empty()) open.pop_back();
            break;
        case ':':
            // One colon outside strings stands for one member, so repeated keys count each time.
            // Arrays hold -1 and are left out.
            if (!open.empty() && open.back() >= 0 && ++open.back() > bounds.max_members)
                return QStringLiteral("JSON object with more than %1 members")
                    .arg(bounds.max_members);
            break;
        default:
            break;
        }
    }
    return {};
}

JsonParse parse_json(QByteArrayView bytes, const JsonBounds& bounds) {
    JsonParse result;
    result.error = json_bounds_error(bytes, bounds);
    if (!result.error.isEmpty()) return result;
    try {
        result.value = nlohmann::ordered_json::parse(bytes.data(), bytes.data() + bytes.size());
        result.ok = true;
    } catch (const std::exception& e) {
        result.value = nullptr;
        result.error = QString::fromUtf8(e.what());
    }
    return result;
}

} // namespace morvelin
