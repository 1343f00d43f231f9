#pragma once
// What runs on the machine, for tests that check a child program was ended.

#include <QByteArray>

namespace morvelin::test {

// Running programs one of whose arguments is exactly `argument` (read from /proc).
int processes_with_argument(const QByteArray& argument);

} // namespace morvelin::test
