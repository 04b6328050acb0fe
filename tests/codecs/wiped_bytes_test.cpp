// A secret buffer must leave nothing behind in the memory it gives back. The global allocation
// functions of this test program are replaced so that a test can look at a watched block at
// the moment it is freed: every way of letting bytes go (destruction, assignment, growth,
// clear, a move over a held value) must have zeroed them by then.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/codecs/crypto_algorithm.h"
#include "engine/codecs/wiped_bytes.h"

namespace {

// The block being watched and what it held when it was freed.
const void* g_watched = nullptr;
size_t g_watched_size = 0;
bool g_seen = false;
unsigned char g_contents[256];

void* Allocate(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void Release(void* p) noexcept {
  if (p != nullptr && p == g_watched) {
    std::memcpy(g_contents, p, g_watched_size);
    g_seen = true;
    g_watched = nullptr;
  }
  std::free(p);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

namespace veltra {
namespace {

constexpr char kSecret[] = "parola-segreta-42";

void Watch(const TZDBWipedBytes& bytes) {
  ASSERT_NE(bytes.Data(), nullptr);
  ASSERT_LE(bytes.Size(), sizeof g_contents);
  g_watched = bytes.Data();
  g_watched_size = bytes.Size();
  g_seen = false;
}

// The watched block was freed, and held only zeros by then.
void ExpectReleasedWiped(const char* what) {
  ASSERT_TRUE(g_seen) << what << ": the watched block was not freed";
  for (size_t i = 0; i < g_watched_size; ++i) {
    ASSERT_EQ(g_contents[i], 0) << what << ": byte " << i << " left behind";
  }
}

TEST(WipedBytesTest, EveryWayOfLettingGoWipesTheBlock) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<TZDBWipedBytes>&)> let_go;
  };
  const std::vector<Case> cases = {
      {"destruction", [](std::unique_ptr<TZDBWipedBytes>& b) { b.reset(); }},
      {"assignment of text", [](std::unique_ptr<TZDBWipedBytes>& b) { *b = "altra"; }},
      {"copy assignment",
       [](std::unique_ptr<TZDBWipedBytes>& b) {
         const TZDBWipedBytes other("x");
         *b = other;
       }},
      {"move assignment over it",
       [](std::unique_ptr<TZDBWipedBytes>& b) { *b = TZDBWipedBytes("y"); }},
      {"growth", [](std::unique_ptr<TZDBWipedBytes>& b) { b->Append("!", 1); }},
      {"clear", [](std::unique_ptr<TZDBWipedBytes>& b) { b->Clear(); }},
  };
  for (const Case& c : cases) {
    auto bytes = std::make_unique<TZDBWipedBytes>(kSecret);
    Watch(*bytes);
    c.let_go(bytes);
    ExpectReleasedWiped(c.name);
  }
}

TEST(WipedBytesTest, GrowthKeepsTheBytesAndAMovedFromBufferIsEmpty) {
  TZDBWipedBytes bytes("abc");
  bytes.Append("\0d", 2);
  EXPECT_EQ(bytes.View(), std::string_view("abc\0d", 5));
  TZDBWipedBytes moved(std::move(bytes));
  EXPECT_TRUE(bytes.Empty());  // NOLINT(bugprone-use-after-move): the state after a move
  EXPECT_EQ(moved.Size(), 5u);
  bytes.Assign(moved.Data() + 1, 2);  // a part of another buffer
  EXPECT_EQ(bytes.View(), "bc");
}

TEST(WipedBytesTest, APasswordWipesItsBytesWhenReplaced) {
  TZDBPassword password{kSecret, craRijndael_256};
  Watch(password.Password);
  password = TZDBPassword{"nuova", craBlowfish};
  ExpectReleasedWiped("password replaced");
  EXPECT_EQ(password.Password.View(), "nuova");
}

}  // namespace
}  // namespace veltra
