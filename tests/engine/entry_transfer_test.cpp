// Export and import of the entries and settings: the round trip through a
// real store, the files an import reads or refuses, and the plan that decides
// what happens to each address.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry_export.h"
#include "entry_import.h"
#include "settings.h"
#include "temp_store.h"
#include "url_entry.h"

namespace halvern {
namespace {

UrlEntry MakeEntry(const std::u16string& title, const std::u16string& url, std::int32_t mode,
                   std::uint32_t sizeLimit, std::int32_t enabled) {
  UrlEntry entry;
  InitUrlEntry(entry);
  SetEntryTitle(entry, title);
  SetEntryUrl(entry, url);
  entry.mode = mode;
  entry.sizeLimit = sizeLimit;
  entry.enabled = enabled;
  return entry;
}

// Every setting as name and value text, to compare two documents whole.
std::vector<std::pair<std::u16string, std::u16string>> SettingValues(const ExportedSettings& s) {
  std::vector<std::pair<std::u16string, std::u16string>> values;
  for (const auto& [setting, value] : s.ints) {
    const std::string number = std::to_string(value);
    values.emplace_back(setting.name, std::u16string(number.begin(), number.end()));
  }
  for (const auto& [setting, value] : s.strings) values.emplace_back(setting.name, value);
  return values;
}

// Stores what an import plan says, as the main window's import does.
void StorePlan(SettingsStore& store, const std::vector<ImportRow>& rows) {
  for (const ImportRow& row : rows) {
    const std::u16string title = TitleToStore(row);
    if (title.empty()) continue;
    ASSERT_TRUE(SaveUrlEntry(store, title, EntryForRow(row, title)));
  }
}

TEST(EntryTransferTest, RoundTripGivesEqualEntriesAndSettings) {
  test::TempStore seeded;
  SettingsStore& from = seeded.store();
  const std::u16string longUrl = u"https://example.org/" + std::u16string(1003, u'x');
  std::vector<UrlEntry> entries = {
      MakeEntry(u"Shop", u"https://shop.example/", kModeDownload, 0xFFFFFFFFu, 1),
      MakeEntry(u"Script \"check\" \\ é 😀", u"http://user:pa%20ss@s.example:8080/run?a=1&b=\"2\"",
                kModeScript, 0, 0),
      MakeEntry(u"exactly twenty-four chr", longUrl, kModeDownload, 2048, 1),
  };
  entries[0].lastSuccessTime = 1786000000;  // check state, which an export leaves out
  entries[0].failureCount = 3;
  for (const UrlEntry& e : entries) ASSERT_TRUE(SaveUrlEntry(from, EntryTitle(e), e));
  ASSERT_TRUE(WriteSetting(from, kFrequency, 15));
  ASSERT_TRUE(WriteSetting(from, kTimetable, 0x00FFFF00));
  ASSERT_TRUE(WriteSetting(from, kProxyMode, 2));
  ASSERT_TRUE(WriteSetting(from, kProxyAddress, u"proxy.example"));
  ASSERT_TRUE(WriteSetting(from, kProxyPort, 3128));
  ASSERT_TRUE(WriteSetting(from, kNotifySoundFile, u"/home/me/ring \"loud\".wav"));
  ASSERT_TRUE(WriteSetting(from, kNotifyRepeat, -1));
  ASSERT_TRUE(WriteSetting(from, kKeepLogFiles, 0));
  ASSERT_TRUE(WriteSetting(from, kWatchFailedEntries, 1));
  ASSERT_TRUE(WriteSetting(from, kCertificateWarningDays, 0));
  const ExportDocument exported = CollectExport(from);
  ASSERT_EQ(exported.entries.size(), 3u);

  test::TempStore fresh;
  std::string error;
  const auto source = ReadImportFile(ExportJson(exported), u"list.json", error);
  ASSERT_TRUE(source) << error;
  ASSERT_TRUE(source->settings);
  const std::vector<ImportRow> rows = PlanImport(source->items, StoredNames(fresh.store()));
  for (const ImportRow& row : rows) EXPECT_EQ(row.status, ImportStatus::kAdd) << row.line;
  StorePlan(fresh.store(), rows);
  EXPECT_TRUE(TakeImportedSettings(fresh.store(), *source->settings).empty());

  const ExportDocument imported = CollectExport(fresh.store());
  EXPECT_EQ(imported.entries, exported.entries);
  EXPECT_EQ(SettingValues(imported.settings), SettingValues(exported.settings));
  EXPECT_EQ(SettingValues(exported.settings).size(),
            std::size(kUserIntSettings) + std::size(kUserStringSettings));
  // Stored through the rules of Add: a record of its own, nothing checked yet.
  UrlEntry shop;
  ASSERT_TRUE(LoadUrlEntry(fresh.store(), u"Shop", shop));
  EXPECT_EQ(shop.lastSuccessTime, 0);
  EXPECT_EQ(shop.failureCount, 0);
  EXPECT_EQ(shop.id & 0x80008000u, 0u);
}

TEST(EntryTransferTest, ExportTextNamesItsFormatAndVersion) {
  ExportDocument document;
  document.entries.push_back({u"A \"q\"", u"http://a.example/", 1, 0xFFFFFFFFu, false});
  document.settings.ints.emplace_back(kFrequency, 30);
  document.settings.strings.emplace_back(kProxyAddress, u"p");
  EXPECT_EQ(ExportJson(document),
            "{\n"
            "  \"format\": \"velmora-halvern-export\",\n"
            "  \"version\": 1,\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"title\": \"A \\\"q\\\"\",\n"
            "      \"url\": \"http://a.example/\",\n"
            "      \"mode\": 1,\n"
            "      \"sizeLimit\": -1,\n"
            "      \"enabled\": false\n"
            "    }\n"
            "  ],\n"
            "  \"settings\": {\n"
            "    \"Frequency\": 30,\n"
            "    \"ProxyAddress\": \"p\"\n"
            "  }\n"
            "}\n");
  std::string error;
  const auto empty = ReadImportFile(ExportJson({}), u"x.json", error);
  ASSERT_TRUE(empty) << error;  // no entries, settings alone
  EXPECT_TRUE(empty->items.empty());
}

TEST(EntryTransferTest, BadFilesAreRefusedWithAClearMessage) {
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string name;
    std::string message;  // a part of the message
  };
  const std::string head = R"({"format": "velmora-halvern-export", "version": )";
  const std::vector<Case> cases = {
      {"malformed JSON", "{\"format\": \"velmora-halvern-export\",\n \"version\": 1,,}", u"a.json",
       "The file is not valid JSON: a name in quotes was expected (line 2, column 15)."},
      {"cut short", head + "1, \"entries\": [", u"a.json", "not valid JSON"},
      {"another program's JSON", R"({"monitors": []})", u"a.json",
       "The file is JSON, but not an export of Velmora Halvern."},
      {"a JSON list", R"([{"url": "http://a.example/"}])", u"a", "not an export of Velmora"},
      {"newer version", head + "2, \"entries\": []}", u"a.json",
       "newer Velmora Halvern (format version 2); this one reads version 1"},
      {"no version", R"({"format": "velmora-halvern-export"})", u"a.json",
       "no valid format version"},
      {"entries not a list", head + "1, \"entries\": {}}", u"a.json", "\"entries\" is not a list"},
      {"setting of the wrong kind", head + "1, \"settings\": {\"Frequency\": \"45\"}}", u"a.json",
       "setting \"Frequency\" is not a whole number"},
      {"setting beyond 32 bits", head + "1, \"settings\": {\"ProxyPort\": 4294967296}}", u"a.json",
       "setting \"ProxyPort\" is not a whole number"},
      {"binary", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), u"list.txt",
       "binary data (a control byte on line 2)"},
      {"a NUL among text", std::string("http://a.example/\n\0", 19), u"list.txt", "binary data"},
      {"UTF-16", std::string("\xFF\xFEh\0t\0", 6), u"list.txt", "UTF-16 text"},
      {"invalid UTF-8", "http://a.example/\nhttp://b.example/caf\xE9\n", u"list.txt",
       "not UTF-8 text: line 2 holds bytes that are not UTF-8"},
      {"over 16 MB", std::string(kMaxImportBytes + 1, 'a'), u"list.txt", "larger than 16 MB"},
      {"CSV without a URL column", "Name,Host\nshop,shop.example\n", u"a.csv",
       "The CSV file has no URL column"},
      {"CSV with an open quote", "URL,Name\n\"http://a.example/,x\n", u"a.csv",
       "CSV file is malformed: a field in quotes is not closed (line 2)"},
      {"empty CSV", "", u"a.csv", "no URL column"},
      {"empty file", "", u"list.txt", "The file holds no addresses."},
      {"only comments", "# nothing yet\n\n   \n", u"list.txt", "holds no addresses"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ReadImportFile(c.bytes, c.name, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

TEST(EntryTransferTest, ReadsTextAndCsvWhateverTheirLineEnds) {
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string name;
    ImportFormat format;
    std::vector<std::u16string> urls;
    std::vector<std::u16string> titles;
    std::vector<std::size_t> lines;
  };
  const std::vector<Case> cases = {
      {"pasted list",
       "# mine\n\n  http://a.example/  \r\nhttps://b.example/x\rftp://c\n",
       u"list.txt",
       ImportFormat::kText,
       {u"http://a.example/", u"https://b.example/x", u"ftp://c"},
       {u"", u"", u""},
       {3, 4, 5}},
      {"list without a name",
       "\xEF\xBB\xBFhttps://a.example/\n",
       u"",
       ImportFormat::kText,
       {u"https://a.example/"},
       {u""},
       {1}},
      {"hosted monitor CSV",
       "\xEF\xBB\xBF\"Friendly Name\",URL,Type\r\n\"Shop, main\",https://shop.example/,HTTP\r\n"
       "\"Two\r\nlines\",http://t.example/,HTTP\r\nPing only,,ping\r\n",
       u"monitors.csv",
       ImportFormat::kCsv,
       {u"https://shop.example/", u"http://t.example/", u""},
       {u"Shop, main", u"Two\nlines", u"Ping only"},
       {2, 3, 5}},
      {"CSV by its header, ';' and Address",
       "Title;ADDRESS\nX;http://x.example/\nshort\n",
       u"export",
       ImportFormat::kCsv,
       {u"http://x.example/", u""},
       {u"X", u"short"},
       {2, 3}},
      {"URL before Name, no name column",
       "url\n http://u.example/ \n",
       u"a.csv",
       ImportFormat::kCsv,
       {u"http://u.example/"},
       {u""},
       {2}},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto source = ReadImportFile(c.bytes, c.name, error);
    ASSERT_TRUE(source) << c.what << ": " << error;
    EXPECT_EQ(source->format, c.format) << c.what;
    EXPECT_FALSE(source->settings) << c.what;
    std::vector<std::u16string> urls, titles;
    std::vector<std::size_t> lines;
    for (const ImportItem& item : source->items) {
      urls.push_back(item.url);
      titles.push_back(item.title);
      lines.push_back(item.line);
    }
    EXPECT_EQ(urls, c.urls) << c.what;
    EXPECT_EQ(titles, c.titles) << c.what;
    EXPECT_EQ(lines, c.lines) << c.what;
  }
}

TEST(EntryTransferTest, AnExportEntryOfTheWrongKindIsRefusedAlone) {
  const std::string text = R"({"format": "velmora-halvern-export", "version": 1, "entries": [
    {"title": "ok", "url": "http://ok.example/"},
    {"title": "mode", "url": "http://m.example/", "mode": "script"},
    {"title": "size", "url": "http://s.example/", "sizeLimit": 4294967296},
    {"title": "on", "url": "http://e.example/", "enabled": 1},
    {"title": 7, "url": "http://t.example/"},
    "http://string.example/",
    {"title": "no address"},
    {"title": "odd mode", "url": "http://o.example/", "mode": 2}
  ], "settings": {"SomethingNew": 1, "frequency": 20}})";
  std::string error;
  const auto source = ReadImportFile(text, u"x.json", error);
  ASSERT_TRUE(source) << error;
  ASSERT_TRUE(source->settings);
  ASSERT_EQ(source->settings->ints.size(), 1u);  // names compare as the store's do
  EXPECT_EQ(source->settings->ints[0].second, 20);
  const auto rows = PlanImport(source->items, {});
  std::vector<std::u16string> why;
  for (const ImportRow& row : rows) why.push_back(row.why);
  EXPECT_EQ(why, (std::vector<std::u16string>{u"", u"the mode is not a whole number",
                                              u"the size limit is not a whole number of 32 bits",
                                              u"\"enabled\" is neither true nor false",
                                              u"the title is not a text", u"not an entry",
                                              u"no address", u"unknown check mode 2"}));
  EXPECT_EQ(rows[0].sizeLimit, 0xFFFFFFFFu);  // what Add proposes
  EXPECT_EQ(rows[0].enabled, 1);
}

ImportItem Item(std::u16string url, std::u16string title = {}, std::size_t line = 0) {
  ImportItem item;
  item.url = std::move(url);
  item.title = std::move(title);
  item.line = line;
  return item;
}

TEST(EntryTransferTest, PlanRefusesWhatAddWouldRefuse) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"", u"no address"},
      {u"ftp://files.example/", u"not an http:// or https:// address"},
      {u"HTTP://CAPS.EXAMPLE/", u"not an http:// or https:// address"},
      {u"example.com", u"not an http:// or https:// address"},
      {u"http://a.example/\nsecond",
       u"the address holds a line break or another control character"},
      {u"http://a.example/" + std::u16string(1007, u'x'),
       u"longer than the 1,023 characters an entry keeps"},
      {u"http:///path", u"no host name to title it by"},
  };
  for (const auto& [url, why] : cases) {
    const auto rows = PlanImport({Item(url)}, {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, ImportStatus::kRefused) << std::string(url.begin(), url.end());
    EXPECT_EQ(rows[0].why, why) << std::string(url.begin(), url.end());
  }
  // The longest address an entry keeps is taken whole.
  const std::u16string longest = u"http://a.example/" + std::u16string(1006, u'x');
  ASSERT_EQ(longest.size(), kMaxUrlLength);
  EXPECT_EQ(PlanImport({Item(longest)}, {})[0].status, ImportStatus::kAdd);
}

TEST(EntryTransferTest, PlanTitlesByHostUniqueWithinTwentyFourCharacters) {
  const std::vector<StoredName> stored = {{u"a.example", u"http://a.example/"},
                                          {u"A.example (3)", u"http://other/"}};
  const std::vector<ImportItem> items = {
      Item(u"http://a.example/one"),
      Item(u"https://user:secret@a.example:8443/two?x#y"),
      Item(u"http://a.example/three"),
      Item(u"http://[2001:db8::1]:8080/"),
      Item(u"http://a-very-long-host-name.example.org/"),
      Item(u"http://a-very-long-host-name.example.org/2"),
      Item(u"http://named.example/", u"  Named\tby\nthe file  "),
      Item(u"http://b.example/", u"Titles keep their first twenty-four"),
  };
  std::vector<std::u16string> titles;
  for (const ImportRow& row : PlanImport(items, stored)) {
    EXPECT_EQ(row.status, ImportStatus::kAdd);
    titles.push_back(row.title);
  }
  EXPECT_EQ(titles, (std::vector<std::u16string>{
                        u"a.example (2)", u"a.example (4)", u"a.example (5)", u"[2001:db8::1]",
                        u"a-very-long-host-name.ex", u"a-very-long-host-nam (2)",
                        u"Named by the file", u"Titles keep their first "}));
  for (const auto& t : titles) EXPECT_LE(t.size(), kMaxTitleLength);
}

TEST(EntryTransferTest, PlanOffersAChoiceWhereATitleOrAddressIsStored) {
  const std::vector<StoredName> stored = {{u"Shop", u"https://shop.example/"},
                                          {u"watched.example", u"http://watched.example/"}};
  const std::vector<ImportItem> items = {
      Item(u"https://new-shop.example/", u"shop", 1),  // the title, case aside
      Item(u"https://again.example/", u"SHOP", 2),     // that title a second time
      Item(u"http://watched.example/", u"", 3),        // the address, untitled
      Item(u"http://watched.example/", u"", 4),        // and once more
      Item(u"http://fresh.example/", u"", 5),
  };
  const auto rows = PlanImport(items, stored);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].status, ImportStatus::kExists);
  EXPECT_EQ(rows[0].title, u"shop");
  EXPECT_EQ(rows[0].newTitle, u"shop (2)");
  EXPECT_EQ(rows[0].choice, ExistsChoice::kSkip);
  EXPECT_EQ(rows[1].status, ImportStatus::kAdd);
  EXPECT_EQ(rows[1].title, u"SHOP (3)");  // "(2)" is held for row 1's choice
  EXPECT_EQ(rows[2].status, ImportStatus::kExists);
  EXPECT_EQ(rows[2].title, u"watched.example");
  EXPECT_EQ(rows[2].newTitle, u"watched.example (2)");
  EXPECT_EQ(rows[3].status, ImportStatus::kRefused);
  EXPECT_EQ(rows[3].why, u"the same address as line 3");
  EXPECT_EQ(rows[4].title, u"fresh.example");

  // Each choice stores under its own title, or not at all.
  ImportRow row = rows[0];
  EXPECT_EQ(TitleToStore(row), u"");
  row.choice = ExistsChoice::kReplace;
  EXPECT_EQ(TitleToStore(row), u"shop");
  row.choice = ExistsChoice::kAddAsNew;
  EXPECT_EQ(TitleToStore(row), u"shop (2)");
  EXPECT_EQ(TitleToStore(rows[3]), u"");
}

TEST(EntryTransferTest, ReplaceStoresANewRecordOverTheStoredTitle) {
  test::TempStore temp;
  UrlEntry old = MakeEntry(u"Shop", u"https://shop.example/", kModeScript, 5, 1);
  old.failureCount = 4;
  ASSERT_TRUE(SaveUrlEntry(temp.store(), u"Shop", old));
  auto rows = PlanImport({Item(u"https://new.example/", u"shop")}, StoredNames(temp.store()));
  ASSERT_EQ(rows[0].status, ImportStatus::kExists);
  rows[0].choice = ExistsChoice::kReplace;
  StorePlan(temp.store(), rows);
  const auto names = StoredNames(temp.store());
  ASSERT_EQ(names.size(), 1u);  // titles name one entry whatever their case
  EXPECT_EQ(names[0].title, u"shop");
  EXPECT_EQ(names[0].url, u"https://new.example/");
  UrlEntry now;
  ASSERT_TRUE(LoadUrlEntry(temp.store(), u"SHOP", now));
  EXPECT_EQ(now.failureCount, 0);
  EXPECT_EQ(now.mode, kModeDownload);
}

TEST(EntryTransferTest, HundredThousandLinesOfOneHostAllGetTitles) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "http://h.example/" + std::to_string(i) + "\n";
  std::string error;
  const auto source = ReadImportFile(text, u"many.txt", error);
  ASSERT_TRUE(source) << error;
  ASSERT_EQ(source->items.size(), 100000u);
  const auto rows = PlanImport(source->items, {});
  EXPECT_EQ(rows.front().title, u"h.example");
  EXPECT_EQ(rows[1].title, u"h.example (2)");
  EXPECT_EQ(rows.back().title, u"h.example (100000)");
  EXPECT_EQ(rows.back().line, 100000u);
}

TEST(EntryTransferTest, HostOfAddresses) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"http://a.example", u"a.example"},
      {u"https://a.example:443/p", u"a.example"},
      {u"http://u:p@w@a.example/x@y", u"a.example"},
      {u"http://a.example?q=1", u"a.example"},
      {u"http://a.example#frag", u"a.example"},
      {u"http://[::1]:80/", u"[::1]"},
      {u"http://", u""},
      {u"no scheme", u""},
  };
  for (const auto& [url, host] : cases) {
    EXPECT_EQ(HostOf(url), host) << std::string(url.begin(), url.end());
  }
}

}  // namespace
}  // namespace halvern
