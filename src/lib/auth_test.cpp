/*
 * Checks PIN hashing, verification and recovery codes, partly against the Argon2 library called
 * directly, so that hash_secret and verify_pin are not tested only against each other. Comparing a
 * verify_pin result with true or false also demands that it holds a value: an error equals
 * neither.
 */
#include "lib/auth.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <cctype>
#include <regex>

TEST(Auth, PinLengthCountsBytes) {
  EXPECT_EQ(auth::hash_pin("12345").error(), "PIN must be at least 6 characters.");
  EXPECT_TRUE(auth::hash_pin("123456").has_value());
  EXPECT_TRUE(auth::hash_pin("éàü").has_value());  // three two-byte characters
  // Two characters of two bytes each make 4, below the limit of 6.
  EXPECT_EQ(auth::hash_pin("éà").error(), "PIN must be at least 6 characters.");
}

TEST(Auth, HashIsThePhcStringWithFixedParameters) {
  auto h = auth::hash_pin("246810");
  ASSERT_TRUE(h.has_value());
  // The parts add up: 31 characters up to the salt, 22 of salt, one '$' and 43 of hash.
  EXPECT_EQ(h->size(), 97u);
  EXPECT_TRUE(std::regex_match(
      *h, std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
      << *h;
  EXPECT_EQ(auth::verify_pin("246810", *h), true);
  EXPECT_EQ(auth::verify_pin("246811", *h), false);
  EXPECT_EQ(auth::verify_pin(" 246810", *h), false);  // never trimmed
  // A fresh salt every time.
  EXPECT_NE(*h, *auth::hash_pin("246810"));
  // The reference implementation verifies it independently.
  EXPECT_EQ(argon2id_verify(h->c_str(), "246810", 6), ARGON2_OK);
}

// None of the cases uses hash_secret's own settings, so verification passes only if they are read
// from the string. The last case also takes the Argon2i branch.
TEST(Auth, VerifiesHashesMadeWithOtherParameters) {
  const uint8_t salt[] = "saltsaltsaltsalt";
  struct Case {
    uint32_t t, m, p, len;
    argon2_type type;
  };
  const Case cases[] = {{1, 4096, 1, 32, Argon2_id}, {3, 8192, 2, 16, Argon2_id}, {2, 4096, 1, 32, Argon2_i}};
  for (const Case& c : cases) {
    char encoded[256];
    // The salt array has 17 bytes with its terminator; 16 are passed.
    ASSERT_EQ(argon2_hash(c.t, c.m, c.p, "pin-0001", 8, salt, 16, nullptr, c.len, encoded, sizeof encoded,
                          c.type, ARGON2_VERSION_13),
              ARGON2_OK);
    EXPECT_EQ(auth::verify_pin("pin-0001", encoded), true) << encoded;
    EXPECT_EQ(auth::verify_pin("pin-0002", encoded), false) << encoded;
  }
}

TEST(Auth, UnreadableHashIsAnError) {
  EXPECT_FALSE(auth::verify_pin("123456", "").has_value());
  // Has a known prefix, so the failure comes from Argon2's decoder; the other two strings are
  // turned away by the prefix check.
  EXPECT_FALSE(auth::verify_pin("123456", "$argon2id$v=19$garbage").has_value());
  EXPECT_FALSE(auth::verify_pin("123456", "plain-text-pin").has_value());
}

TEST(Auth, RecoveryCodesAreRandomGroupedAndReadLoosely) {
  std::string a = auth::make_recovery_code(), b = auth::make_recovery_code();
  EXPECT_NE(a, b);
  // 20 symbols and 3 hyphens.
  ASSERT_EQ(a.size(), 23u) << a;
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9A-HJKMNP-TV-Z]{5}(-[0-9A-HJKMNP-TV-Z]{5}){3}"))) << a;
  EXPECT_EQ(auth::normalize_recovery_code(a).size(), auth::kRecoveryCodeSymbols);
  // Typed loosely: lower case, blanks instead of hyphens, O for 0, l and I for 1.
  EXPECT_EQ(auth::normalize_recovery_code("7k3m9 qx2pa-od8rt vw4hn"), "7K3M9QX2PA0D8RTVW4HN");
  EXPECT_EQ(auth::normalize_recovery_code("l1I-iO0o"), "1111000");
  auto hash = auth::hash_secret(auth::normalize_recovery_code(a));
  ASSERT_TRUE(hash) << hash.error();
  std::string loose = a;
  // Retypes the code as a user might, in lower case with blanks for hyphens; its normal form must
  // still match the hash.
  for (char& c : loose) c = c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(auth::verify_pin(auth::normalize_recovery_code(loose), *hash), true);
  EXPECT_EQ(auth::verify_pin(auth::normalize_recovery_code(b), *hash), false);
}
