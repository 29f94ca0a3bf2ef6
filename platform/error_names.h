// The names of the errors a write of the data file can meet ("ENOSPC"), as a
// recording names the failure its run met (`data N REASON`), so that the
// replay fails at the same write with the same reason. A table of our own
// rather than the C library's name lookup, which not every C library has (the
// browser build's has none).
#pragma once
#include <cerrno>
#include <string_view>

namespace error_names {

struct Name {
  int error;
  const char* name;
};
inline constexpr Name kNames[] = {
    {ENOSPC, "ENOSPC"},   {EFBIG, "EFBIG"},         {EIO, "EIO"},         {EDQUOT, "EDQUOT"},
    {EROFS, "EROFS"},     {EPIPE, "EPIPE"},         {ENXIO, "ENXIO"},     {ENODEV, "ENODEV"},
    {EBADF, "EBADF"},     {EINVAL, "EINVAL"},       {EACCES, "EACCES"},   {EPERM, "EPERM"},
    {ENOENT, "ENOENT"},   {ESTALE, "ESTALE"},       {ENOLCK, "ENOLCK"},   {EINTR, "EINTR"},
    {EAGAIN, "EAGAIN"},   {ENOMEM, "ENOMEM"},       {ETIMEDOUT, "ETIMEDOUT"},
    {ECONNRESET, "ECONNRESET"}, {ENOTCONN, "ENOTCONN"}, {EOVERFLOW, "EOVERFLOW"},
};

// The error's name; null for one not in the table.
inline const char* name_of(int error) {
  for (const Name& n : kNames)
    if (n.error == error) return n.name;
  return nullptr;
}

// The error a name stands for; false for a name not in the table.
inline bool error_of(std::string_view name, int& error) {
  for (const Name& n : kNames)
    if (name == n.name) return error = n.error, true;
  return false;
}

}  // namespace error_names
