/*
 * Implements the 24-byte triple DES block of the header: SetKey keys six DES objects once, and
 * each block is copied to the output and processed there as three lanes.
 */
#include "engine/codecs/triple_des24.h"

#include <cstring>

#include "platform/text/exception.h"
#include "platform/text/format.h"

namespace veltra {
namespace {

constexpr size_t kLane = 8;

void Mix(uint8_t* b) {
  for (size_t i = 0; i < kLane; ++i) b[kLane + i] ^= b[i];
  for (size_t i = 0; i < kLane; ++i) b[2 * kLane + i] ^= b[kLane + i];
  for (size_t i = 0; i < kLane; ++i) b[i] ^= b[2 * kLane + i];
}

// Undoes Mix by running its XORs in reverse order: each step's source lane is untouched by the
// later Mix steps, so each XOR cancels exactly.
void Unmix(uint8_t* b) {
  for (size_t i = 0; i < kLane; ++i) b[i] ^= b[2 * kLane + i];
  for (size_t i = 0; i < kLane; ++i) b[2 * kLane + i] ^= b[kLane + i];
  for (size_t i = 0; i < kLane; ++i) b[kLane + i] ^= b[i];
}

template <typename Des>
void Lanes(const Des& des, uint8_t* b) {
  for (size_t l = 0; l < 3; ++l) des.ProcessBlock(b + l * kLane);
}

}  // namespace

// A 16-byte key gives K1 = bytes 0..7, K2 = bytes 8..15 and K3 = K1; an 8-byte key makes all three
// equal.
void TZDBTripleDES24::SetKey(const uint8_t* key, size_t size) {
  if (size != 8 && size != 16 && size != 24) {
    throw Exception(
        Format("Invalid key size %d for cipher %s", {static_cast<long long>(size), "DES_Triple"}));
  }
  const uint8_t* k1 = key;
  const uint8_t* k2 = size >= 16 ? key + 8 : key;
  const uint8_t* k3 = size == 24 ? key + 16 : key;
  FEnc1.SetKey(k1, kLane);
  FDec1.SetKey(k1, kLane);
  FEnc2.SetKey(k2, kLane);
  FDec2.SetKey(k2, kLane);
  FEnc3.SetKey(k3, kLane);
  FDec3.SetKey(k3, kLane);
}

void TZDBTripleDES24::EncryptBlock(const uint8_t* in, uint8_t* out) const {
  if (in != out) std::memmove(out, in, kBlockSize);
  Lanes(FEnc1, out);
  Mix(out);
  Lanes(FDec2, out);
  Mix(out);
  Lanes(FEnc3, out);
}

void TZDBTripleDES24::DecryptBlock(const uint8_t* in, uint8_t* out) const {
  if (in != out) std::memmove(out, in, kBlockSize);
  Lanes(FDec3, out);
  Unmix(out);
  Lanes(FEnc2, out);
  Unmix(out);
  Lanes(FDec1, out);
}

}  // namespace veltra
