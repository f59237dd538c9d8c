// Accesses with their own statements or a fixed sequence of steps under one
// hold of the database lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/access.hpp"
#include "settings/locked_db_fixture.hpp"
#include "db/open.hpp"
#include "db/sequences.hpp"
#include "db/settings.hpp"

namespace corvane::db {
namespace {

using Sequences = testing::LockedDb;

// A reader that takes the lock between the two writes of the account
// sequence would see a sid of one pair beside the name of another.
TEST_F(Sequences, AccountSequenceNeverInterleaves) {
  // Stores a first pair before the reader starts. Sid and name carry the same number in every
  // write, which is how a mixed pair is recognised.
  ASSERT_TRUE(db_twilio_account_set(*lock_, "AC0", "name0").ok());
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::thread reader([&] {
    while (!done.load()) {
      // Both settings are read under one hold of the lock; with two holds the reader itself could
      // mix two pairs.
      auto pair = with_db(*lock_, [](Connection& c) -> Result<std::string> {
        CV_TRY(sid, settings_get_private<std::string>(c, "twilio.account_sid"));
        CV_TRY(name, settings_get_private<std::string>(c, "twilio.friendly_name"));
        return sid.value_or("-") + "|" + name.value_or("-");
      });
      ASSERT_TRUE(pair.ok());
      const std::string& p = *pair;
      // For "AC17|name17" the bar is at 4, so n is the 2 characters from position 2, "17", and the
      // pair is rebuilt from it. "AC17|name16" would not match. "-|-" is the state after a
      // removal, and a pair with just one half missing counts as a mismatch.
      std::string n = p.substr(2, p.find('|') - 2);
      if (p != "-|-" && p != "AC" + n + "|name" + n) ++mismatches;
    }
  });
  for (int i = 1; i <= 300; ++i) {
    ASSERT_TRUE(db_twilio_account_set(*lock_, "AC" + std::to_string(i), "name" + std::to_string(i)).ok());
    // Removal touches both settings too, so the reader must see either both or neither.
    if (i % 50 == 0) {
      ASSERT_TRUE(db_twilio_account_remove(*lock_).ok());
    }
  }
  // Must come before the join, as the reader loops until it is set.
  done = true;
  reader.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(Sequences, TestsSinceIsInitialisedOnce) {
  std::vector<std::thread> threads;
  // Sized in advance, so each thread writes an element of its own and no lock is needed.
  std::vector<std::int64_t> seen(8);
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      auto got = db_tests_since_get_or_init(*lock_, 1000 + i);
      seen[i] = got.ok() ? *got : -1;
    });
  }
  for (auto& t : threads) t.join();
  // Which thread wins is open, from 1000 to 1007, but all eight must get the winner's value. A
  // failed call leaves -1 and is caught by the lower bound below.
  for (auto v : seen) EXPECT_EQ(v, seen[0]);
  EXPECT_GE(seen[0], 1000);
  // The offered 5 is ignored once a value is stored.
  EXPECT_EQ(*db_tests_since_get_or_init(*lock_, 5), seen[0]);
  EXPECT_EQ(sql("SELECT value FROM settings WHERE key = 'retention.tests_since'"), std::to_string(seen[0]));

  ASSERT_TRUE(db_tests_since_reset(*lock_).ok());
  // If the reset merely removed the key, this call would store and return 5. The far larger result
  // shows that the reset leaves a value of its own.
  EXPECT_GT(*db_tests_since_get_or_init(*lock_, 5), 1000000000000);
}

TEST_F(Sequences, FirstFailingStepEndsTheSequence) {
  // The stored name is JSON, hence the inner quotes. The trigger makes the write of the sid fail
  // while a write of the name would still be accepted.
  run(R"(INSERT INTO settings VALUES ('twilio.friendly_name', '"Old"');
         CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key = 'twilio.account_sid'
         BEGIN SELECT RAISE(ABORT, 'refused'); END;)");
  auto st = db_twilio_account_set(*lock_, "AC1", "New");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, "db");
  // Had the sequence gone on after the refused sid, the name would now be "New" beside no sid.
  EXPECT_EQ(*db_twilio_friendly_name_get(*lock_), std::optional<std::string>("Old"));
}

TEST_F(Sequences, OwnStatements) {
  run(R"(INSERT INTO calls (id, source, status, started_at) VALUES ('c1', 'sip', 'resolved', 1);
         INSERT INTO numbers (id, sid, e164, created_at, updated_at) VALUES ('n1', 's1', '+40700000000', 1, 1);)");
  ASSERT_TRUE(db_call_outcome_set(*lock_, "c1", CallOutcome::not_achieved, std::string("no answer")).ok());
  EXPECT_EQ(sql("SELECT outcome || '/' || outcome_reason FROM calls"), "not_achieved/no answer");
  // Two empty optionals clear an earlier outcome and its reason back to NULL.
  ASSERT_TRUE(db_call_outcome_set(*lock_, "c1", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(sql("SELECT coalesce(outcome, 'NULL') || '/' || coalesce(outcome_reason, 'NULL') FROM calls"), "NULL/NULL");
  // An unknown call is not an error here, so success does not prove that a row was changed.
  EXPECT_TRUE(db_call_outcome_set(*lock_, "missing", CallOutcome::achieved, std::nullopt).ok());

  ASSERT_TRUE(db_number_forwarded_set(*lock_, "n1", "+40711111111").ok());
  // The time is not passed in, so the check can ask no more than that one was set; the comparison
  // yields 1.
  EXPECT_EQ(sql("SELECT last_forwarded_from || '/' || (last_forwarded_at > 0) FROM numbers"), "+40711111111/1");

  ASSERT_TRUE(db_after_call_round_start(*lock_, "c1", 1, 0, 100).ok());
  // The same call, run and index: the second start takes the place of the first, leaving one row
  // with started_at 200.
  ASSERT_TRUE(db_after_call_round_start(*lock_, "c1", 1, 0, 200).ok());  // replaced
  // started_at, reasoning and input_tokens are left unset. The finish must keep the stored start
  // of 200 and write NULL for the other two.
  after_call::AfterCallRound round;
  round.idx = 0;
  round.finished_at = 300;
  round.text = "gata";
  round.reasoning_hidden = true;
  round.output_tokens = 12;
  ASSERT_TRUE(db_after_call_round_finish(*lock_, "c1", 1, round).ok());
  EXPECT_EQ(sql("SELECT count(*) || '|' || started_at || '|' || finished_at || '|' || text || '|' || "
                "coalesce(reasoning, 'NULL') || '|' || reasoning_hidden || '|' || coalesce(input_tokens, 'NULL') || "
                "'|' || output_tokens FROM after_call_rounds"),
            "1|200|300|gata|NULL|1|NULL|12");
}

TEST_F(Sequences, ConvertedDocumentTakesOverSettingsAndRules) {
  // Rule ids have the form agent:document. a1 has a rule for the source alone, while a2 has rules
  // for both documents with opposite values, so an overwritten rule would show.
  run(R"(INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES
           ('a1', 'A', '{}', '{}', '{}', 1, 1), ('a2', 'B', '{}', '{}', '{}', 1, 1);
         INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES
           ('src', 'S', 'pdf', '', 1, 1), ('new', 'N', 'md', '', 1, 1);
         INSERT INTO knowledge_access (id, agent_id, doc_id, allow) VALUES
           ('a1:src', 'a1', 'src', 0), ('a2:src', 'a2', 'src', 1), ('a2:new', 'a2', 'new', 0);)");
  // Description, tags and the all-agents flag come from the arguments, while the access rules are
  // taken from "src". The tags are stored as JSON with ș written as it is, not escaped.
  ASSERT_TRUE(db_document_convert_copy(*lock_, "new", "src", "Despre", {"x", "ș"}, true).ok());
  EXPECT_EQ(sql("SELECT description || '|' || tags || '|' || all_agents FROM documents WHERE id = 'new'"),
            "Despre|[\"x\",\"ș\"]|1");
  // a1's rule is copied; a2 already had one under that id and keeps it.
  EXPECT_EQ(sql("SELECT group_concat(id || '=' || allow, ' ') FROM (SELECT * FROM knowledge_access "
                "WHERE doc_id = 'new' ORDER BY id)"),
            "a1:new=0 a2:new=0");
}

}  // namespace
}  // namespace corvane::db
