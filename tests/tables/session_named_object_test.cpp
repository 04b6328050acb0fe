/*
 * Checks the session's named-object list. An object with a real identifier replaces the one with
 * that identifier. An object with identifier -1 replaces the one whose name matches, ignoring
 * case. Deleting an absent identifier changes nothing. Names longer than 255 characters are cut to
 * 255.
 */
#include "engine/tables/session_named_object.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

TEST(SessionNamedObjectTest, ReplacesByIdentifierOrByName) {
  TZDBSessionNamedObjectList list;
  list.SetObject(std::make_unique<TZDBSessionNamedObjectSequenceValue>(5, "", 10));
  list.SetObject(std::make_unique<TZDBSessionNamedObjectSequenceValue>(6, "", 20));
  // Same identifier 5 as the first object, so it replaces it: the count stays 2 and the stored
  // value becomes 11.
  list.SetObject(std::make_unique<TZDBSessionNamedObjectSequenceValue>(5, "", 11));
  ASSERT_EQ(list.Count(), 2u);
  auto* five = dynamic_cast<TZDBSessionNamedObjectSequenceValue*>(list.GetObjectByID(5));
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->Value(), 11);

  // Identifier -1: the object is known by its name, compared ignoring case.
  list.SetObject(std::make_unique<TZDBSessionNamedObject>(-1, "Seq"));
  list.SetObject(std::make_unique<TZDBSessionNamedObjectSequenceValue>(-1, "SEQ", 3));
  ASSERT_EQ(list.Count(), 3u);
  auto* named = dynamic_cast<TZDBSessionNamedObjectSequenceValue*>(list.GetObjectByName("seq"));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->Value(), 3);
  EXPECT_EQ(list.GetObjectByName("other"), nullptr);

  list.DeleteObject(6);
  EXPECT_EQ(list.GetObjectByID(6), nullptr);
  list.DeleteObject(42);  // nothing to delete
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(TZDBSessionNamedObject(1, std::string(300, 'n')).Name().size(), 255u);
}

}  // namespace
}  // namespace veltra
