#pragma once
// The bodies of the fuzz targets, one per parser of outside input. Each takes one input and
// aborts when a rule the parser promises is broken; the libFuzzer programs (fuzz_main.cpp) and
// the replay of the checked-in corpus in the plain suite both run them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvelin::fuzz {

using Target = int (*)(const uint8_t* data, size_t size);

struct NamedTarget {
    const char* name; // also the folder of its corpus under tests/fuzz/corpus
    Target run;
};

int import_lists(const uint8_t* data, size_t size);
int state_files(const uint8_t* data, size_t size);
int song_list(const uint8_t* data, size_t size);
int mpv_replies(const uint8_t* data, size_t size);
int web_replies(const uint8_t* data, size_t size);
int history_dates(const uint8_t* data, size_t size);

const std::vector<NamedTarget>& all_targets();

} // namespace morvelin::fuzz
