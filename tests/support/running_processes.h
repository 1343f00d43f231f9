#pragma once
// What this test runs, for tests that check a child program was ended.

#include <QByteArray>

namespace morvelin::test {

// Running programs of this test (started with its home folder) one of whose arguments is exactly
// `argument` (read from /proc).
int processes_with_argument(const QByteArray& argument);

} // namespace morvelin::test
