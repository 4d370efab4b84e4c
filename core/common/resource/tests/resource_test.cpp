// String resources and catalogues read from the resource archive that this
// test program carries in its own ".zip" section, and the rules of the
// archive beside the executable.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/common/diagnostics.h"
#include "core/common/language.h"
#include "core/common/message_catalog.h"
#include "core/common/resource/resource.h"
#include "core/common/resource/xml_string_table.h"
#include "core/file/zip_file.h"

namespace {

using Common::GetMessageTextW;

// Turns null into a visible text, so a missing row shows up as a failed comparison instead of a
// string built from null.
std::u16string Lookup(const char* key) {
  const char16_t* value = Common::LookupResourceXmlString(key);
  return value ? value : u"<missing>";
}

class TempDir {
 public:
  // mkdtemp writes the final name over the X characters, so the pattern has to be a writable array
  // and not a literal.
  TempDir() {
    char pattern[] = "/tmp/resource_test.XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a ZIP with the given members through Python's zipfile.
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
  // Names are placed between single quotes and data between triple ones, with no escaping. Test
  // data must therefore hold no backslash and nothing that would close those quotes; double quotes
  // and line breaks are fine.
  std::string script = "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
  for (const auto& [name, data] : members)
    script += "z.writestr(" + std::string("'") + name + "'," + "'''" + data + "''')\n";
  script += "z.close()\n";
  const std::string file = path + ".py";
  std::ofstream(file) << script;
  // A failed ASSERT leaves only this function. The calling test goes on and then fails where it
  // opens the archive.
  ASSERT_EQ(std::system(("python3 '" + file + "' '" + path + "'").c_str()), 0);
  std::filesystem::remove(file);
}

// Each byte becomes one unit; nothing is decoded from UTF-8. Compare or search the result with
// ASCII text only. The loop ends at the first read that delivers nothing, be it the end of the
// member or an error.
std::u16string ReadAll(si_file& file) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    uint32_t done = 0;
    file.Read(buffer, sizeof buffer, done);
    if (done == 0) break;
    bytes.append(buffer, done);
  }
  return std::u16string(bytes.begin(), bytes.end());
}

TEST(ResourceArchive, RootStringTableInEnglish) {
  // SetLanguage may return false here; that is accepted as long as the list is already just "en".
  // The condition makes the test independent of the language that was set before it.
  ASSERT_TRUE(Common::SetLanguage("en") || Common::GetLanguageList() == std::vector<std::string>{"en"});
  ASSERT_NE(Common::GetResourceRoot(), nullptr) << "the test program carries the archive";
  EXPECT_EQ(Lookup("brand_name"), u"Corvane");
  EXPECT_EQ(Lookup("product_short_name"), u"Quillstream");
  EXPECT_EQ(Lookup("product_family_short_name"), u"Quillstream");
  EXPECT_EQ(Lookup("version"), u"12.5.12420");
  EXPECT_EQ(Lookup("upgrade_root_regkey"), u"Software\\Corvane\\UpgradeTool");
  EXPECT_EQ(Lookup("upgrade_executable_regvalue"), u"executable");
  EXPECT_EQ(Lookup("registry_settings_dml_key"), u"Software\\Corvane\\Quillstream\\Settings\\DML");
  EXPECT_EQ(Lookup("number_of_certificates"), u"1");
  EXPECT_EQ(Lookup("certificate_0_name"), u"cert_bundle.pem");
  EXPECT_EQ(Common::GetStringResource("product_title"), u"Quillstream Agent for Linux");
  EXPECT_EQ(std::u16string(GetMessageTextW(385)), u"Success");
  // English has no directory of its own: the catalogue language is "en" while the member at the
  // root is empty, and message 385 still has its text.
  EXPECT_EQ(Common::GetCatalogLanguage(), "en");
  // An unknown key gives null, which keeps it apart from a row whose value is empty.
  EXPECT_EQ(Common::LookupResourceXmlString("no_such_row"), nullptr);
}

// The archive this program carries: a non-loaded PROGBITS ".zip" section
// that ends with the end record; at its root the English table, the language
// list and an empty catalogue; a directory with a string table and an
// accepted catalogue for every other language of the list.
TEST(ResourceArchive, CarriedArchiveHoldsEveryLanguage) {
  std::ifstream in(Common::GetExecutablePath(), std::ios::binary);
  const std::string self((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(self.size(), 64u);
  // Byte 4 of an ELF file is its class, and 2 means 64-bit. The offsets used below hold for that
  // class only, so the test stops here for another one.
  ASSERT_EQ(self[4], 2) << "the test program is 64-bit";
  // Reads a little-endian number by starting at its highest byte: the bytes 02 01 with width 2
  // give 0x0102, which is 258. The cast to uint8_t keeps a byte above 0x7F from being extended
  // with its sign.
  auto le = [&](uint64_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(self[at + i]);
    return value;
  };
  // From the ELF header: where the section headers start, how many there are, and which of them
  // describes the section names.
  const uint64_t shoff = le(40, 8), shnum = le(60, 2), shstrndx = le(62, 2);
  // A section header takes 64 bytes and has the file offset of its contents at byte 24. This is
  // the offset of the name table.
  const uint64_t names = le(shoff + shstrndx * 64 + 24, 8);
  int found = 0;
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint64_t header = shoff + i * 64;
    // The first field of a header is not the name but its offset in the name table; the string
    // there ends at its zero byte.
    if (std::string(self.c_str() + names + le(header, 4)) != ".zip") continue;
    ++found;
    EXPECT_EQ(le(header + 4, 4), 1u) << "PROGBITS";
    // Bit 2 of the flags marks a section that takes up memory at run time. The archive is read
    // from the file, so the bit has to be clear.
    EXPECT_EQ(le(header + 8, 8) & 2, 0u) << "not allocated";
    EXPECT_EQ(le(header + 16, 8), 0u) << "no address";
    // File offset plus size: the first byte after the section.
    const uint64_t end = le(header + 24, 8) + le(header + 32, 8);
    ASSERT_LE(end, self.size());
    // An end record without a comment is 22 bytes long, so its signature has to be exactly that
    // far before the end of the section.
    EXPECT_EQ(self.compare(end - 22, 4, "PK\5\6"), 0) << "the end record closes the section";
  }
  EXPECT_EQ(found, 1);

  ASSERT_TRUE(Common::SetLanguage("en") || Common::GetLanguageList() == std::vector<std::string>{"en"});
  si_dir* root = Common::GetResourceRoot();
  ASSERT_NE(root, nullptr);
  std::unique_ptr<i_dir::iterator> catalog(root->GetIterator(u"tbsetup_AgentVarro.msg"));
  ASSERT_NE(catalog, nullptr);
  EXPECT_EQ(catalog->GetSize(), 0u);
  EXPECT_EQ(catalog->GetAllocatedSize(), 0u) << "stored";
  std::unique_ptr<si_file> locales(Common::OpenLanguageFile(root, "locales", "en"));
  ASSERT_NE(locales, nullptr);
  // The languages that the loop below walks through. The text has no final line break, which would
  // otherwise end up in the last name.
  EXPECT_EQ(ReadAll(*locales),
            u"en,en_GB,bg,cs,da,de,es,fr,ko,id,it,hu,ms,nl,ja,nb,pl,pt,pt_BR,ru,fi,sr,sv,tr,zh,zh_TW");

  int languages = 0;
  for (const std::string& language : Common::GetAvailableLanguages()) {
    // English lies at the root and its catalogue is empty, so the checks for a language directory
    // do not apply to it.
    if (language == "en") continue;
    ++languages;
    for (const char* member : {"resource.xml", "tbsetup_AgentVarro.msg"}) {
      // Opened by exact language on purpose: a lookup through the language list would fall back to
      // the root and hide a member missing from this directory.
      std::unique_ptr<si_file> file(Common::OpenLanguageFile(root, member, language.c_str()));
      EXPECT_NE(file, nullptr) << language << "/" << member;
    }
    // Has to come before the calls below, which take their language from the list that is set
    // here.
    ASSERT_TRUE(Common::SetLanguage(language.c_str())) << language;
    EXPECT_EQ(Common::GetCatalogLanguage(), language);
    size_t size = 0;
    std::unique_ptr<unsigned char[]> image(Common::ReadResourceFile("tbsetup_AgentVarro.msg", &size));
    ASSERT_NE(image, nullptr) << language;
    EXPECT_FALSE(Common::CheckCatalogImage(image.get(), size).Failed()) << language;
    // These values must not be translated, so the same ones are expected from each table.
    EXPECT_EQ(Lookup("brand_name"), u"Corvane") << language;
    EXPECT_EQ(Lookup("product_short_name"), u"Quillstream") << language;
    EXPECT_EQ(Lookup("product_family_short_name"), u"Quillstream") << language;
    EXPECT_EQ(Lookup("version"), u"12.5.12420") << language;
    EXPECT_EQ(Lookup("upgrade_root_regkey"), u"Software\\Corvane\\UpgradeTool") << language;
    EXPECT_EQ(Lookup("upgrade_executable_regvalue"), u"executable") << language;
  }
  // The list has 26 entries, and "en" is skipped.
  EXPECT_EQ(languages, 25);
}

TEST(ResourceArchive, MissingRowThrowsTheTokenError) {
  ASSERT_TRUE(Common::SetLanguage("en") || Common::GetLanguageList() == std::vector<std::string>{"en"});
  try {
    (void)Common::GetStringResource("no_such_row");
    // Reached only when the call above returns, so a lookup that does not throw cannot pass
    // unnoticed.
    FAIL() << "no error thrown";
  } catch (const Common::Error& error) {
    // The code, the text and the place checked here are the ones GetStringResource passes to
    // MakeTokenError.
    EXPECT_EQ(error.Code(), 25u);
    ASSERT_NE(error.Record(), nullptr);
    EXPECT_EQ(error.Record()->Text(), u"The string resource is not found.");
    ASSERT_NE(error.Record()->AnsiParam("token"), nullptr);
    // The key that was asked for travels with the error as the parameter "token".
    EXPECT_STREQ(error.Record()->AnsiParam("token"), "no_such_row");
    EXPECT_STREQ(error.Record()->file, "core/common/resource_str");
    EXPECT_STREQ(error.Record()->function, "GetStringResource");
    EXPECT_EQ(error.Record()->line, 21u);
    // The site in GetStringResource lists its two tags with the low one first, the reverse of the
    // order here.
    EXPECT_EQ(error.Record()->tag_high, 0x865A0003u);
    EXPECT_EQ(error.Record()->tag_low, 0xFB6D46DDu);
  }
}

// Language directories of the archive: each brings its own string table
// and catalogue, and values handed out earlier stay valid.
TEST(ResourceArchive, LanguagesBringTheirTablesAndCatalogues) {
  ASSERT_TRUE(Common::SetLanguage("en") || Common::GetLanguageList() == std::vector<std::string>{"en"});
  // These pointers are kept across all the language changes below and read again at the end. They
  // point into the table's and the catalogue's own storage, not into copies.
  const char16_t* english_title = Common::LookupResourceXmlString("product_title");
  const char16_t* english_success = GetMessageTextW(385);
  const char16_t* english_brand = Common::LookupResourceXmlString("brand_name");
  ASSERT_NE(english_title, nullptr);
  ASSERT_NE(english_brand, nullptr);

  // One row for each language tried, with the texts expected from its table and its catalogue;
  // plural is the number that GetIntResource has to return for it.
  struct Case {
    const char* language;
    const char16_t* title;
    const char16_t* success;
    const char16_t* not_found;
    int plural;
  } cases[] = {
      {"de", u"Quillstream Agent für Linux", u"Erfolg",
       u"Die Zeichenfolgenressource wurde nicht gefunden.", 1},
      {"ja", u"Linux 用 Quillstream エージェント", u"成功", u"文字列リソースが見つかりません。", 1},
      {"ru", u"Агент Quillstream для Linux", u"Успешно", u"Строковый ресурс не найден.", 0},
      {"pt_BR", u"Agente do Quillstream para Linux", u"Sucesso",
       u"O recurso de cadeia de caracteres não foi encontrado.", 1},
      {"zh_TW", u"適用於 Linux 的 Quillstream 代理程式", u"成功", u"找不到字串資源。", 1},
  };
  // Nothing is reloaded by hand between the rounds: the lookups have to notice the change of
  // language by themselves.
  for (const Case& c : cases) {
    ASSERT_TRUE(Common::SetLanguage(c.language)) << c.language;
    EXPECT_EQ(Lookup("product_title"), c.title) << c.language;
    EXPECT_EQ(Lookup("brand_name"), u"Corvane") << c.language;
    EXPECT_EQ(std::u16string(GetMessageTextW(385)), c.success) << c.language;
    EXPECT_EQ(Common::GetIntResource(), c.plural) << c.language;
    EXPECT_EQ(Common::GetCatalogLanguage(), c.language);
    try {
      (void)Common::GetStringResource("no_such_row");
      ADD_FAILURE() << "no error thrown";
    } catch (const Common::Error& error) {
      // The error text comes from the catalogue, so it follows the language too, while the key
      // stays the same.
      EXPECT_EQ(error.Record()->Text(), c.not_found) << c.language;
    }
  }
  // The same text after the change comes from another document.
  EXPECT_NE(Common::LookupResourceXmlString("brand_name"), english_brand);
  // The English document is still held by the table after several reloads, so the old pointers can
  // be read. If a reload freed the previous document, these lines would read released memory.
  EXPECT_EQ(std::u16string(english_brand), u"Corvane");
  EXPECT_EQ(std::u16string(english_title), u"Quillstream Agent for Linux");
  EXPECT_EQ(std::u16string(english_success), u"Success");

  // A language without a directory falls back to the root.
  ASSERT_TRUE(Common::SetLanguage("xx"));
  // The archive has no "xx" directory, so the search through the list finds nothing and ends at
  // the root.
  EXPECT_EQ(Lookup("product_title"), u"Quillstream Agent for Linux");
  EXPECT_EQ(std::u16string(GetMessageTextW(385)), u"Success");
  EXPECT_EQ(Common::GetCatalogLanguage(), "en");
}

TEST(ResourceArchive, MembersLanguagesAndLocales) {
  ASSERT_TRUE(Common::SetLanguage("de"));
  si_dir* root = Common::GetResourceRoot();
  ASSERT_NE(root, nullptr);
  // The "?" cannot be a result, so a call that leaves the buffer alone would be noticed.
  char language[16] = "?";
  std::unique_ptr<si_file> table(Common::OpenLocalizedResource(root, "resource.xml", language, sizeof language));
  ASSERT_NE(table, nullptr);
  EXPECT_STREQ(language, "de");
  EXPECT_NE(ReadAll(*table).find(u"Linux</string>"), std::u16string::npos);
  // Room for one character and the terminator.
  char tiny[2] = "?";
  EXPECT_TRUE(Common::ProbeResourceLanguage(root, "resource.xml", tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "d") << "cut to the buffer";
  EXPECT_TRUE(Common::ProbeResourceLanguage(root, "locales", language, sizeof language));
  EXPECT_STREQ(language, "en") << "only the root holds it";
  // Nothing is found in "de" or at the root, so the probe is false although it has written a
  // language.
  EXPECT_FALSE(Common::ProbeResourceLanguage(root, "no_such_member", language, sizeof language));
  // An empty or null language must not be taken for the root, even though the root does hold this
  // member.
  EXPECT_EQ(Common::OpenLanguageFile(root, "resource.xml", ""), nullptr);
  EXPECT_EQ(Common::OpenLanguageFile(root, "resource.xml", nullptr), nullptr);
  // The current language is "de"; the language given here has to win over it.
  std::unique_ptr<si_file> french(Common::OpenResourceMember(root, "resource.xml", "fr"));
  ASSERT_NE(french, nullptr);
  EXPECT_NE(ReadAll(*french).find(u"pour Linux"), std::u16string::npos);

  // The root catalogue is empty: nothing is read.
  size_t size = 99;
  ASSERT_TRUE(Common::SetLanguage("en"));
  // With "en" the root's catalogue is found, but its length is 0, and ReadResourceFile returns
  // null for that before it writes size.
  EXPECT_EQ(Common::ReadResourceFile("tbsetup_AgentVarro.msg", &size), nullptr);
  // The same name now leads to "de/", where the catalogue has contents.
  ASSERT_TRUE(Common::SetLanguage("de"));
  std::unique_ptr<unsigned char[]> catalog(Common::ReadResourceFile("tbsetup_AgentVarro.msg", &size));
  ASSERT_NE(catalog, nullptr);
  EXPECT_EQ(Common::CheckCatalogImage(catalog.get(), size).Code(), 0u);

  std::vector<std::string> languages = Common::GetAvailableLanguages();
  // All entries of the list, this time with "en" among them.
  ASSERT_EQ(languages.size(), 26u);
  EXPECT_EQ(languages.front(), "en");
  EXPECT_EQ(languages.back(), "zh_TW");
}

TEST(ResourceArchive, ResourceFileWrapperKeepsCopiesOfMemberErrors) {
  ASSERT_TRUE(Common::SetLanguage("de"));
  // Goes through the overload for UTF-16 names, which narrows the name and hands it to the other
  // one.
  std::unique_ptr<si_file> file(Common::OpenResourceFile(u"resource.xml"));
  ASSERT_NE(file, nullptr);
  EXPECT_GT(file->Size(), 0u);
  char head[5] = {};
  uint32_t done = 0;
  file->Read(head, 5, done);
  EXPECT_EQ(std::string(head, done), "<?xml");
  // A ZIP member cannot be rewound: the member's error becomes the
  // wrapper's, and the wrapper stays in error.
  file->Rewind();
  // The code is the member's own, carried over in the copy. The wrapper's kFileSeekError would
  // appear only if the member's error gave no bytes.
  EXPECT_EQ(file->LastError().Code(), kFileNotSupported);
  EXPECT_EQ(file->LastError().Record()->Text(), u"The operation is not supported.");
  // done still holds 5 from the first read, so the 0 below shows that the wrapper resets it even
  // when it refuses to read.
  file->Read(head, 5, done);
  EXPECT_EQ(done, 0u);
  // Null, not a wrapper around nothing.
  EXPECT_EQ(Common::OpenResourceFile("no_such_member"), nullptr);
}

TEST(ResourceArchive, SplitCommaListKeepsEmptyPieces) {
  // Starts with one entry to show that the pieces are added after what is already there.
  std::vector<std::string> pieces = {"kept"};
  Common::SplitCommaList("a,,b,", ',', pieces);
  EXPECT_EQ(pieces, (std::vector<std::string>{"kept", "a", "", "b", ""}));
}

// The list taken from LANG at first use: "zh_TW" followed by its fallback
// "zh"; a member only in "zh" comes from there. Runs in a process of its
// own, so the language list is still unbuilt here.
TEST(ResourceArchive, FallbackLanguageOfTheInitialList) {
  // That file would take the place of LANG, and the list expected below would not come out.
  if (access("/etc/i18n", F_OK) == 0) GTEST_SKIP() << "/etc/i18n decides the language here";
  // Has to be set before the first call that needs the language list, because the list is built
  // once from it. "zh_HK" is expected to lead to "zh_TW".
  setenv("LANG", "zh_HK.UTF-8", 1);
  ASSERT_EQ(Common::GetLanguageList(), (std::vector<std::string>{"zh_TW", "zh"}));
  TempDir temp;
  // "only.txt" is missing from "zh_TW" but present in "zh" and at the root, so the fallback has to
  // come before the root. "both.txt" is in both directories, so the first language has to win.
  WriteZip(temp / "fallback.zip", {{"only.txt", "root"}, {"zh/only.txt", "simplified"},
                                    {"zh_TW/both.txt", "traditional"}, {"zh/both.txt", "simplified"}});
  std::unique_ptr<si_dir> root(
      Common::OpenResourceRoot(std::filesystem::path(temp / "fallback.zip").u16string().c_str()));
  ASSERT_NE(root, nullptr);
  struct Case {
    const char* member;
    const char* language;
    const char16_t* content;
  } cases[] = {{"only.txt", "zh", u"simplified"}, {"both.txt", "zh_TW", u"traditional"}};
  for (const Case& c : cases) {
    char language[16] = "?";
    std::unique_ptr<si_file> member(Common::OpenLocalizedResource(root.get(), c.member, language, sizeof language));
    ASSERT_NE(member, nullptr) << c.member;
    EXPECT_STREQ(language, c.language);
    EXPECT_EQ(ReadAll(*member), c.content);
  }
  char language[16] = "?";
  EXPECT_EQ(Common::OpenLocalizedResource(root.get(), "none.txt", language, sizeof language), nullptr);
  // The language is reported as "en" even though no member was found.
  EXPECT_STREQ(language, "en");
}

// Rows with child elements and duplicate rows, in a table of its own.
TEST(ResourceArchive, StringTableRowsInDocumentOrder) {
  TempDir temp;
  // Each row stands for one rule: an element that is no "string", text split by a child, a name
  // used twice, a name that differs only in case, and a row without text followed by an ordinary
  // one.
  WriteZip(temp / "table.zip",
           {{"resource.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resource>"
                             "<other name=\"k\">not a row</other>"
                             "<string name=\"mixed\">before<b/>after</string>"
                             "<string name=\"twice\">first</string>"
                             "<string name=\"twice\">second</string>"
                             "<string name=\"Twice\">case</string>"
                             "<string name=\"empty\"/>"
                             "<string name=\"after_empty\">kept</string>"
                             "</resource>"}});
  std::unique_ptr<si_dir> root(Common::OpenResourceRoot(std::filesystem::path(temp / "table.zip").u16string().c_str()));
  ASSERT_NE(root, nullptr);
  // The table keeps the root for its reloads, so it is declared after it and destroyed before it.
  std::unique_ptr<Common::XmlStringTable> table(Common::XmlStringTable::Create(root.get(), "resource.xml"));
  ASSERT_NE(table, nullptr);
  auto lookup = [&](const char* key) {
    const char16_t* value = Common::XmlStringTable::Lookup(table.get(), key);
    return value ? std::u16string(value) : u"<missing>";
  };
  // The child element splits the text in two pieces, "before" and "after"; the lookup returns the
  // first one.
  EXPECT_EQ(lookup("mixed"), u"before");
  // Rows are searched in document order, and the search stops at the first match.
  EXPECT_EQ(lookup("twice"), u"first");
  EXPECT_EQ(lookup("Twice"), u"case");
  // The name exists, but on an element called "other", which the lookup skips.
  EXPECT_EQ(lookup("k"), u"<missing>");
  EXPECT_EQ(lookup("empty"), u"") << "a row without text has an empty value";
  EXPECT_EQ(lookup("after_empty"), u"kept");
  // A table whose first load fails is not handed out at all.
  EXPECT_EQ(Common::XmlStringTable::Create(root.get(), "no_such_member"), nullptr);
}

// The data file beside the executable replaces the executable's archive
// only when nobody else could have put it there.
TEST(ResourceArchive, DataFileBesideTheExecutableWhenTrusted) {
  TempDir temp;
  const std::string program = temp / "setup.bin";
  WriteZip(program, {{"origin", "program"}});
  WriteZip(temp / "setup.dat", {{"origin", "data file"}});
  // Opens the archive anew on each call, so each change of mode or owner below is judged again.
  // The member's contents tell which of the two files was used.
  auto origin = [&] {
    std::unique_ptr<si_dir> root(Common::OpenResourceRoot(std::filesystem::path(program).u16string().c_str()));
    if (!root) return std::u16string(u"<none>");
    std::unique_ptr<si_file> member(root->OpenI(u"origin", 0));
    return member ? ReadAll(*member) : u"<no member>";
  };
  ASSERT_EQ(chmod((temp / "setup.dat").c_str(), 0644), 0);
  EXPECT_EQ(origin(), u"data file");
  // 0664 adds only the group's write bit and 0646 only the one for others, so each bit is tested
  // by itself.
  ASSERT_EQ(chmod((temp / "setup.dat").c_str(), 0664), 0);
  EXPECT_EQ(origin(), u"program") << "group-writable data file";
  ASSERT_EQ(chmod((temp / "setup.dat").c_str(), 0646), 0);
  EXPECT_EQ(origin(), u"program") << "world-writable data file";
  ASSERT_EQ(chmod((temp / "setup.dat").c_str(), 0644), 0);
  // Giving a file to another user takes root rights, so this part runs only then.
  if (geteuid() == 0) {
    // The mode is 0644 again, which leaves the owner as the only reason to refuse the file.
    ASSERT_EQ(chown((temp / "setup.dat").c_str(), 65534, 65534), 0);
    EXPECT_EQ(origin(), u"program") << "data file of another user";
    ASSERT_EQ(chown((temp / "setup.dat").c_str(), 0, 0), 0);
  }
  std::filesystem::remove(temp / "setup.dat");
  std::filesystem::create_directory(temp / "setup.dat");
  // Whether or not the directory can be opened as a file, the program's own archive has to be
  // used.
  EXPECT_EQ(origin(), u"program") << "a directory in the data file's place";

  // Without an extension ".dat" is appended; a leading dot is no extension.
  WriteZip(temp / "tbsetup", {{"origin", "program"}});
  // The temporary directory has a '.' in its own name, as in "/tmp/resource_test.XXXXXX/tbsetup".
  // That dot lies before the last '/', so it must not be taken for the start of an extension.
  WriteZip(temp / "tbsetup.dat", {{"origin", "data file"}});
  // Set explicitly so that the result does not depend on the umask.
  ASSERT_EQ(chmod((temp / "tbsetup.dat").c_str(), 0600), 0);
  std::unique_ptr<si_dir> root(Common::OpenResourceRoot(std::filesystem::path(temp / "tbsetup").u16string().c_str()));
  ASSERT_NE(root, nullptr);
  std::unique_ptr<si_file> member(root->OpenI(u"origin", 0));
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(ReadAll(*member), u"data file");
  EXPECT_EQ(Common::OpenResourceRoot(nullptr), nullptr);
  // Neither "missing.dat" nor "missing" exists.
  EXPECT_EQ(Common::OpenResourceRoot(std::filesystem::path(temp / "missing").u16string().c_str()), nullptr);
  std::ofstream(temp / "plain") << "not an archive";
  // The file opens, but its contents are not a ZIP archive.
  EXPECT_EQ(Common::OpenResourceRoot(std::filesystem::path(temp / "plain").u16string().c_str()), nullptr);
}

}  // namespace
