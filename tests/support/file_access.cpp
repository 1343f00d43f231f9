/*
 * Takes the two capabilities that bypass file permission checks out of the calling thread's
 * effective set for as long as a guard object lives. The permitted set stays as it was, which is
 * what lets the destructor raise them again.
 */
#include "support/file_access.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace morvelin::test {

namespace {

constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

bool set_effective(bool with_overrides) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    // capset refuses an effective bit that is not also permitted, so only the permitted ones are
    // raised.
    if (with_overrides)
        data[0].effective |= kOverrides & data[0].permitted;
    else
        data[0].effective &= ~kOverrides;
    return syscall(SYS_capset, &header, data) == 0;
}

bool has_overrides() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[0].effective & kOverrides) != 0;
}

} // namespace

WithoutFileOverride::WithoutFileOverride() {
    // When neither capability is in effect nothing is dropped, and the destructor then changes
    // nothing.
    _active = has_overrides() && set_effective(false);
}

WithoutFileOverride::~WithoutFileOverride() {
    if (_active) set_effective(true);
}

} // namespace morvelin::test
