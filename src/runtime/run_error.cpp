// SPDX-License-Identifier: ISC
#include "runtime/run_error.h"

namespace quillmar {

namespace {

struct MessageRow {
  int number;
  const char* text;
};

// clang-format off
constexpr MessageRow kMessages[] = {
    {5, "Illegal function call"},
    {7, "Out of memory"},
    {14, "Out of string space"},
    {25, "Device fault"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {75, "Path/File access error"},
    {76, "Path not found"},
};
// clang-format on

// The message text of the number from the table, or "Unprintable error".
const char* messageText(int number) {
  for (const MessageRow& row : kMessages) {
    if (row.number == number) return row.text;
  }
  return "Unprintable error";
}

}  // namespace

const char* RunError::what() const noexcept { return messageText(toInt(number_)); }

std::string errorMessage(int number) { return messageText(number); }

}  // namespace quillmar
