// Where an MP3 file's ID3v2 tag ends and its audio begins, and where an
// ID3v1 tag behind the audio begins, read from the bytes alone: the
// tagging checks with it that the audio stayed as it was, and the undo
// puts the old tags back around the audio with it. Needs no tag library,
// so the undo works in every build.
#pragma once

#include <cstddef>
#include <string_view>

namespace trelmo {

// The end of an ID3v2 tag at the start (its header, its size, a v2.4
// footer), or 0 when there is none or its size does not fit the bytes.
size_t Id3v2TagEnd(std::string_view Bytes);

// An ID3v1 tag's fixed size.
constexpr size_t kId3v1Size = 128;

// Where an ID3v1 tag begins: the last kId3v1Size bytes when they begin
// with "TAG" and lie behind the ID3v2 tag; else the end of the bytes.
size_t Id3v1TagStart(std::string_view Bytes);

// The audio: the bytes between the ID3v2 tag and the ID3v1 tag.
inline std::string_view Id3Audio(std::string_view Bytes) {
  const size_t begin = Id3v2TagEnd(Bytes);
  return Bytes.substr(begin, Id3v1TagStart(Bytes) - begin);
}

}  // namespace trelmo
