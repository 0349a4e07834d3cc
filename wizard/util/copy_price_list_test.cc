/*
 * A table-driven test of CopiaCarrierInLavoro. Each case builds new folders in a temporary
 * directory and scripts the fake's answer when a question is expected. It then runs the copy and
 * checks the messages shown, that no scripted answer went unused, and the program folder's single
 * file, both its name and its content.
 */
#include "wizard/util/copy_price_list.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/test_support.h"
#include "wizard/testing/fake_services.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

constexpr const char* kQuestion =
    "Nella directory di lavoro esiste già il file Tele.mdb. Si desidera sostituirlo?";
constexpr const char* kFailed =
    "Errore nel caricamento del carrier. Controllare che il file esista o che non sia "
    "danneggiato.";

// The price list is picked as Tele.mdb; the program folder may already hold
// one spelt tele.MDB.
TEST(CopiaCarrierInLavoroTest, AsksBeforeReplacingAndNeverLeavesHalfAFile) {
  struct Case {
    const char* name;
    bool target_exists;
    bool source_exists;
    std::optional<MessageAnswer> answer;
    const char* want_content;  // of the target; nullptr: no target
    std::vector<Message> want_shown;
  };
  const Message question = {kQuestion, MessageIcon::kInformation, "Attenzione",
                            MessageButtons::kYesNo};
  const Message failed = {kFailed, MessageIcon::kExclamation, "Attenzione", MessageButtons::kOk};
  // In the last case the source is missing, so Yes still leads to the failure message, and the old
  // content must survive.
  const Case cases[] = {
      {"new file", false, true, std::nullopt, "nuovo", {}},
      {"replaced on Yes", true, true, MessageAnswer::kYes, "nuovo", {question}},
      {"kept on No", true, true, MessageAnswer::kNo, "vecchio", {question}},
      {"failed copy of a new file", false, false, std::nullopt, nullptr, {failed}},
      {"failed copy over a file", true, false, MessageAnswer::kYes, "vecchio", {question, failed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path program = dir / "Programma";
    const fs::path picked = dir / "Dischetto";
    fs::create_directories(program);
    fs::create_directories(picked);
    if (c.source_exists) WriteBytes(picked / "Tele.mdb", "nuovo");
    if (c.target_exists) WriteBytes(program / "tele.MDB", "vecchio");
    testing::FakeServices fake;
    // An answer is scripted only where a question is expected; the unanswered() check then fails
    // if the question never came.
    if (c.answer) fake.messages.Answer(*c.answer);

    CopiaCarrierInLavoro((picked / "Tele.mdb").string(), "Tele.mdb", program, fake.services());

    EXPECT_EQ(fake.messages.shown(), c.want_shown);
    EXPECT_EQ(fake.messages.unanswered(), 0u);
    // Listing the whole folder and requiring exactly one entry proves that no temporary copy was
    // left beside the target.
    const auto entries = paths::ListDirNoCase(program);
    if (c.want_content == nullptr) {
      EXPECT_TRUE(entries.empty());
      continue;
    }
    // One file, under the name it had (or was given), and no temporary left.
    ASSERT_EQ(entries.size(), 1u);
    // An existing file keeps its own spelling, tele.MDB, when it is replaced; a new file takes the
    // picked name.
    EXPECT_EQ(entries[0].name, c.target_exists ? "tele.MDB" : "Tele.mdb");
    EXPECT_EQ(ReadBytes(program / entries[0].name), c.want_content);
  }
}

}  // namespace
}  // namespace narvos::wizard
