// The native errors the streams layer raises, one constant per raising place,
// grouped by the stream that raises them. Each code belongs to one place; a
// check added beside a documented one has a code of its own (10540 upward).
#pragma once

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"

namespace kst {

// ---- engine stream copies (EngineStream.cpp) ---------------------------------
// SaveToStream: block size, then each chunk read from this stream and
// written to the destination.
inline constexpr TKSTError kErrSaveBlockSize{10418, "Stream block size = %d is not allowed"};
inline constexpr TKSTError kErrSaveChunkRead{10146, kStreamReadFailedText};
inline constexpr TKSTError kErrSaveChunkWrite{10147, kStreamWriteFailedText};
// LoadFromStreamRange: block size, then each chunk read from the source and
// written to this stream.
inline constexpr TKSTError kErrLoadBlockSize{10419, "Stream block size = %d is not allowed"};
inline constexpr TKSTError kErrLoadChunkRead{10148, kStreamReadFailedText};
inline constexpr TKSTError kErrLoadChunkWrite{10149, kStreamWriteFailedText};

// ---- file stream (FileStream.cpp) --------------------------------------------
// Also what a temporary stream's spill to a file raises when no file can be
// made.
inline constexpr TKSTError kErrCreateFile{10104, "Cannot create file. FileName = %s"};
inline constexpr TKSTError kErrOpenFile{10105, "Cannot open file. FileName = %s, Mode = %d"};

// ---- compressed BLOB stream (CompressedBLOBStream.cpp) -----------------------
// Opening: the start, the plain form's size, the chain of block headers.
inline constexpr TKSTError kErrBlobStartNotReachable{10103, kStreamSeekFailedText};
inline constexpr TKSTError kErrBlobPlainTooShort{
    10081, "Stream size = %d too small. Should be at least = %d"};
inline constexpr TKSTError kErrBlobHeaderTooShort{
    10082, "Stream size = %d too small. Should be at least = %d"};
// The next header lies beyond the underlying stream.
inline constexpr TKSTError kErrBlobNextHeaderNotReachable{10083, kStreamSeekFailedText};
// Checks of the header chain before anything relies on it: a block count
// below 0; a header whose chain link is not 20 + its compressed length, or
// whose compressed length is not above 0; a plain length outside 1 to the
// block size; a block other than the last that is not full.
inline constexpr TKSTError kErrBlobBlockCountInvalid{
    10548, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d"};
inline constexpr TKSTError kErrBlobChainLinkInvalid{10547, kStreamSeekFailedText};
inline constexpr TKSTError kErrBlobPlainLengthInvalid{
    10549, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d"};
inline constexpr TKSTError kErrBlobInnerBlockNotFull{
    10550, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d"};
// Unpacking a block.
inline constexpr TKSTError kErrBlobBlockRead{10086, kStreamReadFailedText};
inline constexpr TKSTError kErrBlobDecompress{
    10087, "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d"};
inline constexpr TKSTError kErrBlobPlainLength{
    10088, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d"};
inline constexpr TKSTError kErrBlobChecksum{
    10089, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d"};
// A copy out of an unpacked block that holds fewer bytes than the block list
// says (the two agree by construction).
inline constexpr TKSTError kErrBlobBlockShorterThanList{
    10551, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d"};
// Packing and writing a block.
inline constexpr TKSTError kErrBlobCompress{
    10085, "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d"};
inline constexpr TKSTError kErrBlobBlockHeaderPosition{10099, kStreamSeekFailedText};
inline constexpr TKSTError kErrBlobBlockHeaderWrite{10100, kStreamWriteFailedText};
inline constexpr TKSTError kErrBlobBlockDataWrite{10101, kStreamWriteFailedText};
// Appending: the end of the last block.
inline constexpr TKSTError kErrBlobAppendPosition{10102, kStreamSeekFailedText};
// Writing beyond the end: the gap is filled first.
inline constexpr TKSTError kErrBlobGapPosition{10091, kStreamSeekFailedText};
inline constexpr TKSTError kErrBlobGapSize{10092, "Invalid stream size = %d. Should be = %d"};
// Cutting: the re-packed last block replaces the old one at the end.
inline constexpr TKSTError kErrBlobCutSize{10093, "Invalid stream size = %d. Should be = %d"};
inline constexpr TKSTError kErrBlobCutPosition{10094, kStreamSeekFailedText};
inline constexpr TKSTError kErrBlobCutHeaderWrite{10095, "Error writing to stream"};
inline constexpr TKSTError kErrBlobCutDataWrite{10096, "Error writing to stream"};
// Extending the block forms: zeros written in pieces.
inline constexpr TKSTError kErrBlobExtensionInvalid{
    10098, "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d"};
inline constexpr TKSTError kErrBlobZeroPieceWrite{10097, kStreamWriteFailedText};
// The plain form's zero fill of a gap left by a write or size change behind
// the end: the start of the gap not reachable, a zero piece written short.
inline constexpr TKSTError kErrBlobZeroFillPosition{10552, kStreamSeekFailedText};
inline constexpr TKSTError kErrBlobZeroFillWrite{10559, kStreamWriteFailedText};

// ---- page ciphers (PageCipher.cpp) -------------------------------------------
// A cipher id outside the table, wherever one comes in.
inline constexpr TKSTError kErrUnknownCipherID{
    30449, "Unknown encryption algorithm (CipherID = %d)"};

}  // namespace kst
