#pragma once
// The check by which the Windows tree removal tells a link, to remove and never enter, from a
// folder to empty first (Windows backends only).

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.h"

// True for an entry to remove as a link: the system's answer is its attributes' reparse-point
// flag (junction, symbolic link, mount point). Called on the removing thread.
using tarvIsLink = std::function<bool(const std::wstring& path, DWORD attributes)>;
[[nodiscard]] bool tarvHasReparsePoint(const std::wstring& path, DWORD attributes);

// tarvRemoveTree with the link check replaced, for tests on systems that make no links (Wine).
[[nodiscard]] tarvStatus tarvRemoveTreeWith(const std::filesystem::path& path,
                                            const tarvIsLink& isLink);
