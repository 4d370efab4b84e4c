// The obscurer: the cipher step against published Blowfish vectors and the
// openssl tool, the obscured form against Python's cryptography package,
// and what Unobscure makes of malformed input.
#include "enterprise/serialize/obscurer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/file/tests/file_test_util.h"
#include "core/linex/run_program.h"
#include "enterprise/common/strings/base64.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits per step, so "4ef9" gives the bytes 4E F9. The bound i + 1 < size keeps empty
// input empty and leaves out a last digit without a partner; a pair that does not start with a hex
// digit makes std::stoul throw.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes the high four bits first and in lower case, the spelling of the expected strings, so
// results compare as text. The same form serves as the -K and -iv arguments of the openssl tool.
std::string ToHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Puts the low byte first by shifting rather than by copying memory, so the result does not depend
// on the byte order of the host: U+4E2D gives 2D 4E. A surrogate pair is two units and gives four
// bytes.
Bytes Le(const std::u16string& units) {
  Bytes out;
  for (char16_t unit : units) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return out;
}

// Works on a local copy of the vector, so a caller can pass the same iv to an encryption and then
// to the decryption that must start from it. The iv has to be 8 bytes long, since std::copy checks
// nothing and fills an array of 8.
Bytes Cfb(const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt = true) {
  uint8_t vector[8];
  std::copy(iv.begin(), iv.end(), vector);
  return Serialization::BlowfishCfb64(key.data(), key.size(), vector, data, encrypt);
}

// Encrypts with the command line tool and returns its output in hex. Blowfish sits in OpenSSL's
// legacy provider; naming one provider stops the default one from loading by itself, so both are
// named.
std::string Openssl(const std::string& mode, const Bytes& key, const Bytes& iv, const Bytes& data) {
  LinuxEx::RunProgramOptions options{.executable = "openssl", .capture_output = true, .capture_error = true};
  options.arguments = {"enc", mode, "-K", ToHex(key), "-provider", "legacy", "-provider", "default"};
  // Codebook mode takes no vector. Without -nopad the tool would add a whole padding block to an
  // 8-byte input, and the output would be 16 bytes instead of 8.
  if (mode == "-bf-ecb") options.arguments.push_back("-nopad");
  else options.arguments.insert(options.arguments.end(), {"-iv", ToHex(iv)});
  options.input.assign(data.begin(), data.end());
  LinuxEx::RunProgramResult result = LinuxEx::RunProgram(options);
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_EQ(result.exit_status, 0) << result.error_output;
  return ToHex(Bytes(result.output.begin(), result.output.end()));
}

TEST(BlowfishCipher, PublishedEcbVectors) {
  // The first CFB64 block of zeros is the block cipher applied to the
  // vector, so each electronic-codebook vector is one cipher step.
  const struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } vectors[] = {
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
      {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
      {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
      {"1111111111111111", "0123456789abcdef", "7d0cc630afda1ec7"},
      {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
      {"7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.key);
    const Bytes key = FromHex(v.key);
    // The plain block goes in as the vector and eight zero bytes as the data. CFB XORs the data
    // with the encrypted vector, so zeros leave the encrypted vector itself.
    EXPECT_EQ(ToHex(Cfb(key, FromHex(v.plain), Bytes(8, 0))), v.cipher);
    // The key schedule cycles the key, so the tool's 16 key bytes are the
    // 8-byte key twice.
    EXPECT_EQ(Openssl("-bf-ecb", FromHex(std::string(v.key) + v.key), {}, FromHex(v.plain)), v.cipher);
  }
  // A 17-byte key: all of it takes part.
  const Bytes long_key = FromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f00");
  EXPECT_EQ(ToHex(Cfb(long_key, FromHex("fedcba9876543210"), Bytes(8, 0))), "03429e838ce2d14b");
  // The same key without its last byte, which is 00. The result has to differ: a key treated as
  // text ending at its NUL would give the same output for both lengths.
  EXPECT_EQ(ToHex(Cfb(Bytes(long_key.begin(), long_key.begin() + 16), FromHex("fedcba9876543210"), Bytes(8, 0))),
            "93142887ee3be15c");
}

TEST(BlowfishCipher, Cfb64VectorAndTheOpensslTool) {
  const Bytes key = FromHex("0123456789abcdeff0e1d2c3b4a59687");
  const Bytes iv = FromHex("fedcba9876543210");
  const std::string text = "7654321 Now is the time for ";
  Bytes data(text.begin(), text.end());
  // With this NUL the data is 29 bytes, three full blocks and 5 bytes more. CFB does not pad, so
  // the expected text is 58 hex digits.
  data.push_back(0);
  const std::string expected = "e73214a2822139caf26ecf6d2eb9e76e3da3de04d1517200519d57a6c3";
  EXPECT_EQ(ToHex(Cfb(key, iv, data)), expected);
  EXPECT_EQ(Cfb(key, iv, Cfb(key, iv, data), false), data);
  EXPECT_EQ(Openssl("-bf-cfb", key, iv, data), expected);

  // A fixed seed gives the same generator sequence on each run, so a failing round can be
  // repeated.
  std::mt19937 random(20240611);
  auto bytes = [&](size_t n) {
    Bytes out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
    return out;
  };
  for (int round = 0; round < 25; ++round) {
    // Keys have 16 bytes because that is the key length the tool uses for -bf-cfb; other lengths
    // would not reach both sides in the same form.
    const Bytes k = bytes(16);
    const Bytes v = bytes(8);
    // Lengths from 0 to 100 take in empty data, partial blocks and exact multiples of 8.
    const Bytes d = bytes(std::uniform_int_distribution<size_t>(0, 100)(random));
    SCOPED_TRACE("length " + std::to_string(d.size()));
    EXPECT_EQ(ToHex(Cfb(k, v, d)), Openssl("-bf-cfb", k, v, d));
  }
  EXPECT_TRUE(Cfb(key, iv, {}).empty());
}

class ObscurerTest : public ::testing::Test {
 protected:
  // Runs before each test, so each one starts with an obscurer of its own.
  void SetUp() override { Serialization::CreateBlowfishObscurer(obscurer_); }
  std::unique_ptr<Serialization::Obscurer> obscurer_;
};

// The obscured forms computed by the cryptography package: Blowfish CFB
// with the key's 17 bytes over the prefix and the text as UTF-16LE.
std::vector<std::string> ReferenceForms(const std::vector<std::u16string>& texts) {
  // With -c, sys.argv[0] is "-c", so the key is argv[1], the vector argv[2] and the texts start at
  // argv[3]. A program argument cannot carry a NUL: the key's closing NUL is therefore added
  // inside the script, and the texts travel as hex.
  std::string script =
      "import base64, sys, warnings\n"
      "warnings.simplefilter('ignore')\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
      "key = sys.argv[1].encode() + b'\\0'\n"
      "for text in sys.argv[3:]:\n"
      "    e = Cipher(algorithms.Blowfish(key), modes.CFB(sys.argv[2].encode())).encryptor()\n"
      "    data = bytes.fromhex(text)\n"
      "    print(base64.b64encode(e.update(data) + e.finalize()).decode())\n";
  LinuxEx::RunProgramOptions options{.executable = "/usr/bin/python3", .capture_output = true, .capture_error = true};
  options.arguments = {"-c", script, Serialization::kObscurerKey, Serialization::kObscurerIv};
  for (const std::u16string& text : texts) {
    options.arguments.push_back(ToHex(Le(std::u16string(Serialization::kObscurerPrefix) + text)));
  }
  LinuxEx::RunProgramResult result = LinuxEx::RunProgram(options);
  EXPECT_EQ(result.exit_status, 0) << result.error_output;
  std::vector<std::string> lines;
  size_t start = 0;
  // Takes one line per text, since each print ends in a newline. Anything after the last newline
  // is dropped, so a script that stops early yields fewer lines, which the caller's size check
  // catches.
  for (size_t end; (end = result.output.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(result.output.substr(start, end - start));
  return lines;
}

// Cuts each unit to a char, which loses nothing for Base64 text because that is all ASCII.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST_F(ObscurerTest, ObscureMatchesTheReferenceAndReadsBack) {
  // The third-last text has its length given, since a literal with a NUL inside would otherwise
  // end at "x". The next one has 5 units, the last character being a surrogate pair, so 22 + 10 =
  // 32 bytes become 44 characters.
  const std::vector<std::u16string> texts = {
      u"", u"a", u"abcde", std::u16string(u"x\0y", 3), u"\u00E9\u4E2D\uFFFF\U0001F600", u"P@ss w0rd!"};
  // 22 bytes of prefix and 2 per unit, in Base64.
  const size_t lengths[] = {32, 32, 44, 40, 44, 56};
  const std::vector<std::string> reference = ReferenceForms(texts);
  // Fatal, because the loop below indexes the reference by the position of the text.
  ASSERT_EQ(reference.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const std::u16string obscured = obscurer_->Obscure(texts[i]);
    EXPECT_EQ(Narrow(obscured), reference[i]);
    EXPECT_EQ(obscured.size(), lengths[i]);
    // A second call must give the same form, so no cipher state may carry over from one call to
    // the next.
    EXPECT_EQ(obscurer_->Obscure(texts[i]), obscured);
    EXPECT_EQ(obscurer_->Unobscure(obscured), texts[i]);
  }
  // The padding follows from the byte count modulo 3: 22 bytes leave one over and end in "==", 32
  // leave two and end in "=", and 24 leave none.
  EXPECT_EQ(Narrow(obscurer_->Obscure(u"")).substr(30), "==");
  EXPECT_EQ(Narrow(obscurer_->Obscure(u"abcde")).substr(43), "=");
  EXPECT_NE(Narrow(obscurer_->Obscure(u"a")).back(), '=');
}

std::u16string Base64(const Bytes& bytes) {
  // Reserves four characters for each started group of three bytes, 44 for 32 bytes, because the
  // encoder receives only a pointer to write to. The returned end pointer then sets the real
  // length.
  std::u16string out(4 * ((bytes.size() + 2) / 3), u'\0');
  out.resize(static_cast<size_t>(
      Common::Base64EncodeWide(bytes.data(), bytes.data() + bytes.size(), Common::kBase64Alphabet, true, out.data()) -
      out.data()));
  return out;
}

TEST_F(ObscurerTest, UnobscureRefusesWhatIsNotAnObscuredValue) {
  const std::u16string five = obscurer_->Obscure(u"abcde");  // ends in one "="
  std::u16string spaced;
  // Puts a line break, a space or a tab in turn after each character, the final "=" included.
  for (size_t i = 0; i < five.size(); ++i) spaced += five.substr(i, 1) + (i % 3 == 0 ? u"\r\n" : i % 3 == 1 ? u" " : u"\t");
  // An empty `text` stands both for refused input and for a valid value that holds only the
  // prefix. U+00C1 is there because its low seven bits are 41, the letter A, so a decoder that
  // masked units would accept it. The case with eleven other units shows that the prefix is
  // skipped by length, not compared.
  const struct {
    const char* name;
    std::u16string input;
    std::u16string text;
  } cases[] = {
      {"white space between the characters", spaced, u"abcde"},
      {"padding removed", five.substr(0, five.size() - 1), u""},
      {"a character outside the alphabet", u"*" + five, u""},
      {"a unit whose low byte has the top bit set", five.substr(0, 4) + u"\u00C1" + five.substr(5), u""},
      {"the empty text", u"", u""},
      {"3 bytes, odd", Base64(Bytes(3, 7)), u""},
      {"22 bytes: the prefix alone", Base64(obscurer_->ObscureBytes(Le(u"ABCDEFGHIJK"))), u""},
      {"24 bytes: one unit", Base64(obscurer_->ObscureBytes(Le(u"ABCDEFGHIJKz"))), u"z"},
      {"any 11 units as the prefix", Base64(obscurer_->ObscureBytes(Le(u"\u4E2D0000000000text"))), u"text"},
      {"only padding", u"====", u""},
      {"one character in the last group", five.substr(0, 5) + u"===", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(obscurer_->Unobscure(c.input), c.text);
  }
}

TEST_F(ObscurerTest, BytesAreTheCipherAlone) {
  const Bytes five = {1, 2, 3, 4, 5};
  const Bytes scrambled = obscurer_->ObscureBytes(five);
  // Five bytes stay five: neither the prefix nor Base64 is added at this level.
  EXPECT_EQ(scrambled.size(), 5u);
  EXPECT_NE(scrambled, five);
  EXPECT_EQ(obscurer_->UnobscureBytes(scrambled), five);
  EXPECT_TRUE(obscurer_->ObscureBytes({}).empty());
  EXPECT_TRUE(obscurer_->UnobscureBytes({}).empty());
  // Obscure is Base64 over ObscureBytes of the prefix and the text.
  EXPECT_EQ(obscurer_->Obscure(u"pw"), Base64(obscurer_->ObscureBytes(Le(std::u16string(Serialization::kObscurerPrefix) + u"pw"))));
  const std::u16string prefix = Serialization::kObscurerPrefix;
  // Unobscure drops a prefix of fixed length, so the constant for that length has to match the
  // string itself.
  ASSERT_EQ(prefix.size(), Serialization::kObscurerPrefixUnits);
  for (char16_t unit : prefix) EXPECT_TRUE((unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'Z'));
}

}  // namespace
