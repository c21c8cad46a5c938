// Elements, their construction and sibling navigation, and the owning and
// referencing element lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "html/HTMLObjs.h"
#include "platform/Exceptions.h"
#include "platform/Strings.h"

namespace trelmo {
namespace {

// A text element that installs a change handler while it is being made, so
// that a notification from inside the factory would be seen.
class TWatchedText : public TNormalText {
 public:
  // Counts the notifications. The handler captures this, so the count belongs to this element
  // alone.
  int Calls = 0;

 protected:
  void DoCreate(TTagObject* AOwner) override {
    TNormalText::DoCreate(AOwner);
    // The handler is in place once DoCreate returns, which is before the factory stores the source
    // text. A notification raised while storing it would therefore be counted.
    SetOnChanged([this](THTMLElement*) { ++Calls; });
  }
};

class TWatchedTag : public TTagObject {
 public:
  int Calls = 0;

 protected:
  void DoCreate(TTagObject* AOwner) override {
    TTagObject::DoCreate(AOwner);
    // Set at the same early point as in TWatchedText, but here the parse of the source comes after
    // it, so a notifying parse would raise Calls above 0.
    SetOnChanged([this](THTMLElement*) { ++Calls; });
  }
};

// Records the order of the construction steps and what was visible then.
class TStepRecorder : public TNormalText {
 public:
  std::vector<std::string> Steps;
  // The start value differs from the empty string that the test expects, so a DoCreate that never
  // ran cannot pass for one that saw an empty source.
  String OrignalSeenByCreate = u"unset";
  TTagObject* OwnerSeenAfterCreate = nullptr;

 protected:
  void DoCreate(TTagObject* AOwner) override {
    Steps.push_back("create");
    // Read before the base step, to catch what an override can see on entry.
    OrignalSeenByCreate = Orignal();
    TNormalText::DoCreate(AOwner);
    // Read after the base step, because that step is what sets the owner.
    OwnerSeenAfterCreate = Owner();
  }
  void DoCreateFromText(TTagObject* AOwner, const String& ASource) override {
    // Logged before the base call, which goes on to reach DoCreate. The order in Steps is
    // therefore "fromtext" and then "create".
    Steps.push_back("fromtext");
    TNormalText::DoCreateFromText(AOwner, ASource);
  }
};

// Writes its name into a shared log when it dies.
class TCountedText : public TNormalText {
 public:
  // The body runs while Name and Log still exist, and it logs the name before it looks at the
  // list. Log must be set whenever Watched is, since the second entry is written through it as
  // well.
  ~TCountedText() override {
    if (Log != nullptr) Log->push_back(Name);
    if (Watched != nullptr) {
      // What the list holds while this element dies.
      std::string seen = Name + ":";
      for (int i = 0; i < Watched->Count(); ++i) {
        // The list hands out base pointers, so the name is reached by a cast; an entry of another
        // class would show as "?". If a dies with b and c still listed, the line reads "a: b c".
        const auto* other = dynamic_cast<const TCountedText*>(Watched->GetObjs(i));
        seen += " " + (other != nullptr ? other->Name : std::string("?"));
      }
      Log->push_back(seen);
    }
  }
  // Borrowed, not owned: the vector must outlive the element, because the destructor writes to it.
  std::vector<std::string>* Log = nullptr;
  std::string Name;
  const TObjectsList* Watched = nullptr;
};

// Makes an element without an owner that logs its name on death. Watched stays null, so there is
// no second log line unless a test sets it.
std::unique_ptr<TCountedText> Counted(std::vector<std::string>& log, std::string name) {
  auto element = THTMLElement::Create<TCountedText>(nullptr);
  element->Log = &log;
  element->Name = std::move(name);
  return element;
}

std::unique_ptr<TTagObject> Tag(const char16_t* text) {
  return THTMLElement::CreateFromText<TTagObject>(nullptr, text);
}

// --- Elements ---------------------------------------------------------------

TEST(ObjsElement, TextElementKeepsItsSourceVerbatimAndNotifiesOnceOnWrite) {
  // Blanks at both ends and a line break inside make any trimming or normalising show up in the
  // comparisons.
  const String source = u"  Kapitel 1 \r\n ";
  auto text = THTMLElement::CreateFromText<TNormalText>(nullptr, source);
  EXPECT_EQ(text->Text(), source);
  EXPECT_EQ(text->AsText(), source);
  EXPECT_EQ(text->Orignal(), source);

  std::vector<THTMLElement*> senders;
  std::vector<String> textsSeen;
  text->SetOnChanged([&](THTMLElement* sender) {
    senders.push_back(sender);
    textsSeen.push_back(sender->Text());
  });
  text->SetText(u"neu");
  EXPECT_EQ(text->Text(), u"neu");
  // A write replaces the text but leaves the source as it was given to the factory.
  EXPECT_EQ(text->Orignal(), source);
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(senders[0], text.get());
  // The handler runs after the text has changed.
  EXPECT_EQ(textsSeen[0], u"neu");

  // An empty text notifies like any other write, which brings the senders to two.
  text->SetAsText(u"");
  EXPECT_EQ(text->Text(), u"");
  EXPECT_EQ(text->AsText(), u"");
  EXPECT_EQ(senders.size(), 2u);
}

TEST(ObjsElement, WritingWithoutHandlerOrAfterRemovingItIsQuiet) {
  auto text = THTMLElement::CreateFromText<TNormalText>(nullptr, u"a");
  EXPECT_FALSE(static_cast<bool>(text->OnChanged()));
  text->SetText(u"b");  // no handler: nothing to call
  EXPECT_EQ(text->Text(), u"b");

  int calls = 0;
  text->SetOnChanged([&](THTMLElement*) { ++calls; });
  EXPECT_TRUE(static_cast<bool>(text->OnChanged()));
  // Assigning nullptr empties the handler, so the write of "c" below finds nothing to call and
  // calls stays 0.
  text->SetOnChanged(nullptr);
  EXPECT_FALSE(static_cast<bool>(text->OnChanged()));
  text->SetText(u"c");
  EXPECT_EQ(calls, 0);
}

TEST(ObjsElement, CreateFromTextNeverNotifies) {
  auto text = THTMLElement::CreateFromText<TWatchedText>(nullptr, u"Titel");
  EXPECT_EQ(text->Calls, 0);
  EXPECT_EQ(text->Text(), u"Titel");
  // This write proves that the handler was installed all along; without it the 0 above could also
  // mean a missing handler.
  text->SetText(u"x");
  EXPECT_EQ(text->Calls, 1);
}

TEST(ObjsElement, TagObjectsNeverNotifyTheirParse) {
  auto tag = THTMLElement::CreateFromText<TWatchedTag>(nullptr, u"<a href=x>");
  tag->SetText(u"<b>");
  // Both setters parse, with or without the angle brackets, and neither one notifies. The last
  // write decides the name, i.
  tag->SetAsText(u"i class=y");
  EXPECT_EQ(tag->Calls, 0);
  EXPECT_EQ(tag->TagName(), u"i");
}

TEST(ObjsElement, BaseElementHasNoTextAndNotifiesOnWrite) {
  auto element = THTMLElement::Create<THTMLElement>(nullptr);
  int calls = 0;
  element->SetOnChanged([&](THTMLElement*) { ++calls; });
  // The base class drops the text yet still calls the handler, so a notification does not prove
  // that the text changed.
  element->SetText(u"ignored");
  EXPECT_EQ(element->Text(), u"");
  EXPECT_EQ(calls, 1);
}

TEST(ObjsElement, FactoriesRunTheMostDerivedCreateFirst) {
  auto owner = Tag(u"div");
  auto recorder = THTMLElement::CreateFromText<TStepRecorder>(owner.get(), u"Quelle");
  EXPECT_EQ(recorder->Steps, (std::vector<std::string>{"fromtext", "create"}));
  // Create ran before the source was stored, and set the owner.
  EXPECT_EQ(recorder->OrignalSeenByCreate, u"");
  EXPECT_EQ(recorder->OwnerSeenAfterCreate, owner.get());
  EXPECT_EQ(recorder->Orignal(), u"Quelle");
  EXPECT_EQ(recorder->Text(), u"Quelle");

  // Create without a text skips the DoCreateFromText step, so only "create" is recorded and both
  // source and text stay empty.
  auto plain = THTMLElement::Create<TStepRecorder>(owner.get());
  EXPECT_EQ(plain->Steps, (std::vector<std::string>{"create"}));
  EXPECT_EQ(plain->Owner(), owner.get());
  EXPECT_EQ(plain->Orignal(), u"");
  EXPECT_EQ(plain->Text(), u"");
}

TEST(ObjsElement, TagFactoriesGiveEmptyUsableLists) {
  auto owner = Tag(u"div");
  auto made = THTMLElement::Create<TTagObject>(owner.get());
  EXPECT_EQ(made->Owner(), owner.get());
  EXPECT_EQ(made->TagName(), u"");
  // A tag without a name reports hA as its type, so hA alone does not tell an a tag from an
  // unnamed one.
  EXPECT_EQ(made->TagType(), hA);
  EXPECT_EQ(made->Properties().Count(), 0);
  EXPECT_EQ(made->Subitems().Count(), 0);
  EXPECT_EQ(made->Orignal(), u"");

  auto parsed = THTMLElement::CreateFromText<TTagObject>(owner.get(), u"<img src=a.png>");
  EXPECT_EQ(parsed->Owner(), owner.get());
  EXPECT_EQ(parsed->Orignal(), u"<img src=a.png>");
  EXPECT_EQ(parsed->TagName(), u"img");
  ASSERT_EQ(parsed->Properties().Count(), 1);
  EXPECT_EQ(parsed->Properties()[0], u"src=a.png");
  // The sub-items take a plain pointer and do not own it; made is still freed by its own
  // unique_ptr.
  parsed->Subitems().Add(made.get());
  EXPECT_EQ(parsed->Subitems().Count(), 1);
}

TEST(ObjsElement, PositionAndDocumentOnlyStoreTheirValues) {
  auto text = THTMLElement::Create<TNormalText>(nullptr);
  EXPECT_EQ(text->Position(), 0);
  EXPECT_EQ(text->Document(), nullptr);
  text->SetPosition(17);
  EXPECT_EQ(text->Position(), 17);
}

TEST(ObjsElement, ScriptObjectIsATextElement) {
  auto script = THTMLElement::CreateFromText<TScriptObject>(nullptr, u"if (a < b) x();");
  EXPECT_EQ(script->Text(), u"if (a < b) x();");
  EXPECT_NE(dynamic_cast<TNormalText*>(script.get()), nullptr);
}

// --- Sibling navigation -----------------------------------------------------

class ObjsSiblings : public ::testing::Test {
 protected:
  // Giving an element an owner does not enter it in that owner's sub-items. The two are separate
  // steps, and navigation needs both.
  void SetUp() override {
    for (const char16_t* name : {u"a", u"b", u"c"}) {
      items.push_back(THTMLElement::CreateFromText<TNormalText>(owner.get(), name));
      owner->Subitems().Add(items.back().get());
    }
  }
  THTMLElement* a() const { return items[0].get(); }
  THTMLElement* b() const { return items[1].get(); }
  THTMLElement* c() const { return items[2].get(); }

  // Declared before items, so it is destroyed after them and the elements never outlive the tag
  // they name as their owner.
  std::unique_ptr<TTagObject> owner = Tag(u"div");
  std::vector<std::unique_ptr<TNormalText>> items;
};

TEST_F(ObjsSiblings, NavigateWithinTheOwnersSubitems) {
  struct Case {
    const char* what;
    THTMLElement* got;
    THTMLElement* want;
  };
  // Covers both ends and the middle: going past an end gives nullptr, with no wrapping round, and
  // First and Last may return the element itself.
  const Case cases[] = {
      {"b.First", b()->First(), a()}, {"b.Last", b()->Last(), c()},  {"a.Prev", a()->Prev(), nullptr},
      {"c.Next", c()->Next(), nullptr}, {"a.Next", a()->Next(), b()}, {"c.Prev", c()->Prev(), b()},
      {"a.First", a()->First(), a()}, {"c.Last", c()->Last(), c()},
  };
  for (const Case& k : cases) EXPECT_EQ(k.got, k.want) << k.what;
}

TEST_F(ObjsSiblings, ElementMissingFromItsOwnersListStartsBeforeTheFirst) {
  owner->Subitems().Delete(2);  // the list is [a, b]; c still names the owner
  // The missing c behaves as if it stood at index -1: the next entry is index 0, which is a, and
  // there is none before it. First and Last depend only on the list.
  EXPECT_EQ(c()->Next(), a());
  EXPECT_EQ(c()->Prev(), nullptr);
  EXPECT_EQ(c()->First(), a());
  EXPECT_EQ(c()->Last(), b());
}

TEST_F(ObjsSiblings, EmptyOwnerListAndNoOwnerGiveNothing) {
  auto loose = THTMLElement::CreateFromText<TNormalText>(nullptr, u"x");
  EXPECT_EQ(loose->First(), nullptr);
  EXPECT_EQ(loose->Last(), nullptr);
  EXPECT_EQ(loose->Next(), nullptr);
  EXPECT_EQ(loose->Prev(), nullptr);

  // An owner that was never given sub-items.
  auto bare = Tag(u"span");
  // The child names bare as its owner but was never added to the sub-items, so it does not find
  // even itself.
  auto child = THTMLElement::CreateFromText<TNormalText>(bare.get(), u"y");
  EXPECT_EQ(child->First(), nullptr);
  EXPECT_EQ(child->Last(), nullptr);
  EXPECT_EQ(child->Next(), nullptr);
  EXPECT_EQ(child->Prev(), nullptr);
  EXPECT_EQ(bare->Subitems().Count(), 0);

  // Clearing leaves the elements alive in items and their owner set, so the calls below meet an
  // owner with an empty list.
  owner->Subitems().Clear();
  EXPECT_EQ(a()->First(), nullptr);
  EXPECT_EQ(a()->Last(), nullptr);
  EXPECT_EQ(a()->Next(), nullptr);
  EXPECT_EQ(a()->Prev(), nullptr);
}

// --- TObjectsList -----------------------------------------------------------

class ObjsOwningList : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a", "b", "c"}) {
      // The list takes ownership, while raw keeps plain pointers for comparing identity. Once the
      // list has freed an element, its pointer in raw may no longer be followed.
      raw.push_back(Counted(log, name).release());
      list.Add(std::unique_ptr<THTMLElement>(raw.back()));
    }
  }
  // Must stay declared before list: members are destroyed in reverse order, and the elements freed
  // by the list's destructor still write to this log.
  std::vector<std::string> log;
  std::vector<TCountedText*> raw;
  TObjectsList list;
};

TEST_F(ObjsOwningList, ClearFreesEveryObjectFirstToLast) {
  list.Clear();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(list.Count(), 0);
  list.Clear();  // an empty list clears quietly
  EXPECT_EQ(log.size(), 3u);
}

// Clearing takes the first entry out and frees it, once per entry: an
// element being freed finds the entries after it still in the list, and
// itself no longer. The list's destructor clears the same way.
TEST_F(ObjsOwningList, ElementBeingFreedSeesTheEntriesAfterIt) {
  for (TCountedText* element : raw) element->Watched = &list;
  list.Clear();
  // Each death gives two entries, the name and then what the list still held. The lists shrink
  // from [b, c] to [c] to empty, so the final entry is "c:" with nothing behind it.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "a: b c", "b", "b: c", "c", "c:"}));

  std::vector<std::string> ownLog;
  {
    // The inner scope ends the list's life while ownLog still exists, so the entries written by
    // its destructor can be checked afterwards.
    TObjectsList local;
    for (const char* name : {"x", "y"}) {
      auto element = Counted(ownLog, name);
      element->Watched = &local;
      local.Add(std::move(element));
    }
  }
  EXPECT_EQ(ownLog, (std::vector<std::string>{"x", "x: y", "y", "y:"}));
}

// First entries taken out one by one, as clearing does, leave the rest in
// order and at the right index however many go; a list used again after
// that starts empty.
TEST_F(ObjsOwningList, FirstEntriesTakenOutOneByOne) {
  std::vector<std::string> manyLog;
  TObjectsList many;
  std::vector<TCountedText*> held;
  for (int i = 0; i < 1000; ++i) {
    held.push_back(Counted(manyLog, std::to_string(i)).release());
    many.Add(std::unique_ptr<THTMLElement>(held.back()));
  }
  // After round i the elements 0 to i are gone: 999 - i remain, i + 1 is first and 999 stands at
  // index 998 - i. In the last round, i = 699, that is 300 entries, 700 in front and 999 at index
  // 299.
  for (int i = 0; i < 700; ++i) {
    many.FreeItem(0);
    ASSERT_EQ(many.Count(), 999 - i);
    ASSERT_EQ(many[0], held[static_cast<std::size_t>(i + 1)]);
    ASSERT_EQ(many.IndexOf(held[999]), 998 - i);
  }
  // The list now holds 700 to 999. This frees 999, the next line takes 700 out unfreed, and Clear
  // then frees 701 to 998.
  many.FreeItem(many.Count() - 1);  // the last one, from behind
  std::unique_ptr<THTMLElement> taken = many.Delete(0);  // handed back, not freed
  EXPECT_EQ(taken.get(), held[700]);
  many.Clear();
  // Builds the expected order of deaths: 0 to 699 from the loop, 999 from behind, then 701 to 998.
  // 700 is absent because taken still holds it.
  std::vector<std::string> want;
  for (int i = 0; i < 700; ++i) want.push_back(std::to_string(i));
  want.push_back("999");
  for (int i = 701; i < 999; ++i) want.push_back(std::to_string(i));
  EXPECT_EQ(manyLog, want);
  EXPECT_EQ(many.Count(), 0);
  taken.reset();
  EXPECT_EQ(manyLog.back(), "700");
  many.Add(Counted(manyLog, "again"));
  ASSERT_EQ(many.Count(), 1);
  EXPECT_EQ(many[0], many.GetObjs(0));
  EXPECT_EQ(dynamic_cast<TCountedText*>(many[0])->Name, "again");
  // Only index 0 is valid after the new Add; entries taken out earlier must not be reachable
  // behind it.
  EXPECT_THROW((void)many[1], EListError);
}

TEST_F(ObjsOwningList, DestructionFreesFirstToLast) {
  std::vector<std::string> ownLog;
  {
    TObjectsList local;
    for (const char* name : {"x", "y", "z"}) local.Add(Counted(ownLog, name));
  }
  EXPECT_EQ(ownLog, (std::vector<std::string>{"x", "y", "z"}));
}

TEST_F(ObjsOwningList, ReferencingListFreesNothing) {
  THTMLElements refs;
  // Both lists now hold the same three pointers, but only list owns them. An empty log after Clear
  // and after the scope shows that neither frees anything.
  for (TCountedText* element : raw) refs.Add(element);
  refs.Clear();
  EXPECT_EQ(refs.Count(), 0);
  {
    THTMLElements scoped;
    scoped.Add(raw[0]);
  }
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(list.Count(), 3);
}

TEST_F(ObjsOwningList, FreeItemFreesOneAndMovesTheRestUp) {
  list.FreeItem(1);
  EXPECT_EQ(log, (std::vector<std::string>{"b"}));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], raw[0]);
  EXPECT_EQ(list[1], raw[2]);
}

TEST_F(ObjsOwningList, RemoveItemFreesTheHeldObject) {
  list.RemoveItem(raw[2]);
  EXPECT_EQ(log, (std::vector<std::string>{"c"}));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.IndexOf(raw[0]), 0);
  EXPECT_EQ(list.IndexOf(raw[1]), 1);
}

TEST_F(ObjsOwningList, NegativeFreeAndForeignRemoveChangeNothing) {
  std::vector<std::string> foreignLog;
  auto foreign = Counted(foreignLog, "foreign");
  // A negative index is ignored here, unlike an index past the end: FreeItem(3) on three entries
  // raises EListError.
  list.FreeItem(-1);
  // An element that the list does not hold, or nullptr, is not found and so nothing is freed.
  list.RemoveItem(foreign.get());
  list.RemoveItem(nullptr);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(foreignLog.empty());
  ASSERT_EQ(list.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list[i], raw[static_cast<std::size_t>(i)]);
  EXPECT_EQ(foreign->Name, "foreign");  // still alive and whole
}

TEST_F(ObjsOwningList, DeleteAndSetObjsHandOwnershipBack) {
  // Taking a out leaves [b, c]. Putting it back at index 1 displaces c and gives [b, a], which is
  // why the final log reads c, b, a.
  std::unique_ptr<THTMLElement> taken = list.Delete(0);
  EXPECT_EQ(taken.get(), raw[0]);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(list.Count(), 2);

  std::unique_ptr<THTMLElement> replaced = list.SetObjs(1, std::move(taken));
  EXPECT_EQ(replaced.get(), raw[2]);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(list.Objects(1), raw[0]);
  EXPECT_EQ(list.GetObjs(0), raw[1]);

  replaced.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"c"}));
  list.Clear();
  EXPECT_EQ(log, (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(ObjsOwningList, IndexErrorsNameTheIndexAndChangeNothing) {
  THTMLElements refs;
  for (TCountedText* element : raw) refs.Add(element);
  struct Case {
    const char* what;
    int index;
    std::function<void()> call;
  };
  // The calls are wrapped in lambdas so that they run inside the try block below, one at a time.
  // FreeItem(-1) is left out because it raises nothing.
  const Case cases[] = {
      {"GetObjs(-1)", -1, [&] { (void)list.GetObjs(-1); }},
      {"GetObjs(3)", 3, [&] { (void)list.GetObjs(3); }},
      {"operator[](7)", 7, [&] { (void)list[7]; }},
      {"FreeItem(3)", 3, [&] { list.FreeItem(3); }},
      {"SetObjs(-1)", -1, [&] { (void)list.SetObjs(-1, nullptr); }},
      {"SetObjs(3)", 3, [&] { (void)list.SetObjs(3, nullptr); }},
      {"Delete(3)", 3, [&] { (void)list.Delete(3); }},
      {"Delete(-2)", -2, [&] { (void)list.Delete(-2); }},
      {"GetElements(-1)", -1, [&] { (void)refs.GetElements(-1); }},
      {"GetElements(3)", 3, [&] { (void)refs.Elements(3); }},
      {"SetElements(-1)", -1, [&] { refs.SetElements(-1, raw[0]); }},
      {"SetElements(3)", 3, [&] { refs.SetElements(3, raw[0]); }},
      {"THTMLElements::Delete(3)", 3, [&] { refs.Delete(3); }},
  };
  for (const Case& k : cases) {
    try {
      k.call();
      ADD_FAILURE() << k.what << " raised nothing";
    } catch (const EListError& e) {
      // The message carries the index as it was passed, sign included, so Delete(-2) must end in
      // "(-2)".
      const String expected = u"Listenindex außerhalb des gültigen Bereichs (" + IntToStr(k.index) + u")";
      EXPECT_EQ(ToUtf8(e.Message()), ToUtf8(expected)) << k.what;
      EXPECT_EQ(e.ClassName(), u"EListError") << k.what;
    }
  }
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(refs.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i], raw[static_cast<std::size_t>(i)]);
    EXPECT_EQ(refs[i], raw[static_cast<std::size_t>(i)]);
  }
}

TEST(ObjsReferencingList, AddIndexOfSetAndDelete) {
  auto a = THTMLElement::Create<TNormalText>(nullptr);
  auto b = THTMLElement::Create<TNormalText>(nullptr);
  THTMLElements refs;
  EXPECT_EQ(refs.Add(a.get()), 0);
  EXPECT_EQ(refs.Add(b.get()), 1);
  EXPECT_EQ(refs.IndexOf(b.get()), 1);
  EXPECT_EQ(refs.IndexOf(nullptr), -1);
  // The list becomes [b, b], as duplicates are allowed. Deleting index 0 removes just one of them,
  // so b is still found at index 0 and a no longer is.
  refs.SetElements(0, b.get());
  EXPECT_EQ(refs[0], b.get());
  EXPECT_EQ(refs.IndexOf(b.get()), 0);  // the first equal entry
  refs.Delete(0);
  EXPECT_EQ(refs.Count(), 1);
  EXPECT_EQ(refs.GetElements(0), b.get());
  EXPECT_EQ(refs.IndexOf(a.get()), -1);
}

}  // namespace
}  // namespace trelmo

namespace trelmo {
namespace {

// Elements share pooled memory; freed ones are handed out again. Whatever
// the order of making and freeing, every live element must keep its own
// memory and content, also across a block boundary and for a class larger
// than the pool serves.
TEST(ElementMemory, LiveElementsNeverShareMemory) {
  struct TLargeText : TNormalText {
    // Makes the object larger than 400 bytes, for the case beyond the pool's sizes.
    char padding[400] = {};
  };
  std::vector<std::unique_ptr<THTMLElement>> live;
  std::vector<String> expected;
  // A fixed seed and unsigned arithmetic that wraps at 32 bits repeat the same sequence on each
  // run, so a failure can be reproduced.
  uint32_t random = 12345;
  auto next = [&random] { return random = random * 1103515245u + 12345u; };
  for (int round = 0; round < 200000; ++round) {
    // About one round in three frees an element and the others make one, so live grows by roughly
    // a third of the rounds, to some 66,000. Freed memory is thus reused while many elements live.
    if (!live.empty() && next() % 3 == 0) {
      const size_t victim = next() % live.size();
      // The last element fills the gap, and the assignment frees the victim. If the victim is
      // itself the last, pop_back frees it instead. The same steps on expected keep both vectors
      // matched by index.
      live[victim] = std::move(live.back());
      live.pop_back();
      expected[victim] = std::move(expected.back());
      expected.pop_back();
      continue;
    }
    String text(u"e");
    // The round number makes each text unique, so content overwritten by another element cannot
    // match by chance.
    text += IntToStr(round);
    switch (next() % 3) {
      case 0:
        live.push_back(THTMLElement::CreateFromText<TNormalText>(nullptr, text));
        break;
      case 1:
        live.push_back(THTMLElement::CreateFromText<TTagObject>(nullptr, text));
        break;
      default:
        live.push_back(THTMLElement::CreateFromText<TLargeText>(nullptr, text));
        break;
    }
    expected.push_back(text);
  }
  // Guards the checks below against passing on a nearly empty set.
  ASSERT_GT(live.size(), 10000u);
  std::vector<const THTMLElement*> addresses;
  for (size_t i = 0; i < live.size(); ++i) {
    ASSERT_EQ(live[i]->Orignal(), expected[i]) << i;
    addresses.push_back(live[i].get());
  }
  // Sorting puts equal addresses side by side, where adjacent_find can see them.
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end());
}

}  // namespace
}  // namespace trelmo
