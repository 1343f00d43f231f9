#pragma once
// The resident memory of this program and of its mpv children, read from /proc, for the tests
// and benchmarks that watch a show's memory.

#include <QString>

namespace morvelin::test {

// Resident kilobytes of the process `pid`, this program's when empty; 0 when it cannot be read.
long resident_kb(const QString& pid = QString());
// The resident kilobytes of this program's mpv children together.
long mpv_children_kb();

} // namespace morvelin::test
