// Frame checksums kept in tests/references as "FRAME CRC" lines ('#' starts a comment).
#pragma once
#include <map>
#include <string>

using FrameCrcs = std::map<long long, std::string>;

// Compares the checksums with the reference file, adding a test failure when they differ. With
// ZYRN_REFRESH_REFERENCES=1 it rewrites the file instead (refreshed on purpose only), with the
// header's lines first as comments.
void checkReferences(const std::string& path, const std::string& header, const FrameCrcs& actual);
