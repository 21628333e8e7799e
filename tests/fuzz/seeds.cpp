// Writes seed documents for the fuzz targets: documents of track points whose content repeats
// the tags of the point before with other text and near misses (skip_walk::repeated_content,
// as the skip tests read them), some of more tags than the reader writes down for the next
// point, so that the fuzzers start from content the reader passes over by its shape; and
// documents of track and route points whose ele and time are written in many spellings, good
// and bad, so that the reading with values starts from them.
//
//   fuzz_seeds DIRECTORY COUNT      COUNT documents of each kind, one of each spelling and
//                                   each spelling alone
//
// Each file begins with the targets' control byte: for repeated content 0 to 7, plain settings
// with each piece size; for values 0 to 15, the piece sizes with and without bit 3.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../skip_walk.hpp"

namespace {

// Picks from `good` fifteen times in sixteen, else from `bad`.
const std::string& pick(std::mt19937& rng, const std::vector<std::string>& good,
                        const std::vector<std::string>& bad) {
  const std::vector<std::string>& from = rng() % 16 != 0 ? good : bad;
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

// Texts of an elevation: numbers as strtod reads them, with underscores; and texts that are no
// number.
const std::vector<std::string> k_numbers = {
    "12.5", "-0",   "0",      "1e3",   "-1.5E-2", "0x1.8p1", "inf",   "-Infinity",
    "nan",  "-nan", "nan(7)", "1_000", "_5",      "1e-400",  "1e400", "4807.123456789012345678",
    "+7",   ".5",   "5."};
const std::vector<std::string> k_not_numbers = {
    "12,5", "1e", "x", "_", "1 2", "0x", "1e+", "--1", "nan(", "12.5m", "\xC3\xA9", "1\xC2\xA0"};

// Dates: every month at its last day, leap days good and bad, the years at and past the ends
// of the count and of the four digits.
const std::vector<std::string> k_dates = {
    "2017-01-31", "2017-02-28", "2017-03-31", "2017-04-30", "2017-05-31", "2017-06-30",
    "2017-07-31", "2017-08-31", "2017-09-30", "2017-10-31", "2017-11-30", "2017-12-31",
    "2000-02-29", "2024-02-29", "1600-02-29", "1970-01-01", "1969-12-31", "1678-01-01",
    "1677-09-21", "2261-12-31", "2262-04-11", "1234-05-06", "2017-03-15", "2017-06-01",
    "2017-09-05", "2017-11-11"};
const std::vector<std::string> k_not_dates = {
    "2017-04-31",  "2017-13-01", "2017-00-10", "2017-01-00", "2017-01-32", "1900-02-29",
    "2023-02-29",  "2100-02-29", "0000-01-01", "20170122",   "2017-1-22",  "+2017-01-22",
    "-0001-01-01", "0001-01-01", "9999-12-31", "1677-09-20", "2262-04-12"};

const std::vector<std::string> k_clocks = {"11:11:59", "00:00:00", "23:59:59", "00:12:43",
                                           "23:47:16", "12:34:56", "07:08:09"};
// The end of the day among them, good without a fraction.
const std::vector<std::string> k_not_clocks = {"24:00:00", "24:00:00", "24:00:01",
                                               "24:01:00", "12:60:00", "12:00:60",
                                               "25:00:00", "1:02:03",  "11:11"};

const std::vector<std::string> k_fractions = {
    "",           ".0",         ".1",         ".12",        ".123",       ".1234",      ".12345",
    ".123456",    ".1234567",   ".12345678",  ".123456789", ".000000500", ".000001500", ".0000025",
    ".999999999", ".145224193", ".145224192", ".854775807", ".854775808", ".000"};
const std::vector<std::string> k_not_fractions = {".1234567890", ".", ".5Z5", ",5"};

const std::vector<std::string> k_zones = {"Z",      "",       "+00:00", "-00:00", "+01:00",
                                          "-01:00", "+05:30", "-09:30", "+14:00", "-14:00",
                                          "+0100",  "-0930",  "+1400"};
const std::vector<std::string> k_not_zones = {"z",   "+14:01", "-14:30", "+15:00", "+01:60",
                                              "+01", "+1:00",  "UTC",    "Z ",     "+01:00Z"};

std::string a_time(std::mt19937& rng) {
  const unsigned t = rng() % 32;
  return pick(rng, k_dates, k_not_dates) +
         (t == 0   ? "t"
          : t == 1 ? " "
                   : "T") +
         pick(rng, k_clocks, k_not_clocks) + pick(rng, k_fractions, k_not_fractions) +
         pick(rng, k_zones, k_not_zones);
}

// A value's text as a document may write it: as it is, with white space on one side or both,
// split by a comment, a CDATA section, a processing instruction or a child element, its first
// character a reference.
std::string written(std::mt19937& rng, const std::string& value) {
  static const std::vector<std::string> spaces = {" ", "\n  ", "\t", "\r\n"};
  std::string v = value;
  const std::size_t cut = value.empty() ? 0 : rng() % (value.size() + 1);
  const std::string head = value.substr(0, cut);
  const std::string tail = value.substr(cut);
  switch (rng() % 10) {
    case 0:
      v = pick(rng, spaces, spaces) + value;
      break;
    case 1:
      v = value + pick(rng, spaces, spaces);
      break;
    case 2:
      v = pick(rng, spaces, spaces) + value + pick(rng, spaces, spaces);
      break;
    case 3:
      v = head + "<!-- c -->" + tail;
      break;
    case 4:
      v = head + "<![CDATA[" + tail + "]]>";
      break;
    case 5:
      v = head + "<b>9</b>" + tail;
      break;
    case 6:
      v = head + "<?p x?>" + tail;
      break;
    case 7:
      if (!value.empty() && value[0] >= '0' && value[0] <= '9') {
        v = "&#" + std::to_string(static_cast<int>(value[0])) + ";" + value.substr(1);
      }
      break;
    default:
      break;
  }
  return v;
}

// A point's element with its values, in either order, some absent, some twice.
std::string a_point(std::mt19937& rng, const char* name) {
  std::string p = std::string("<") + name + " lat=\"" + std::to_string(rng() % 90) +
                  ".5\" lon=\"-" + std::to_string(rng() % 180) + ".25\">";
  const std::string ele = "<ele>" + written(rng, pick(rng, k_numbers, k_not_numbers)) + "</ele>";
  const std::string time = "<time>" + written(rng, a_time(rng)) + "</time>";
  switch (rng() % 6) {
    case 0:
      p += ele + time;
      break;
    case 1:
      p += "\n  " + time + "\n  " + ele + "\n";
      break;
    case 2:
      p += ele;
      break;
    case 3:
      p += "<name>x</name>" + time + "<ele></ele>" + ele + time;
      break;
    case 4:
      p += ele + "<extensions><ele>1</ele></extensions>" + time;
      break;
    default:
      p += "<ele/><time> </time>";
      break;
  }
  return p + "</" + name + ">";
}

// Documents of one point each, its time (or elevation) one of the spellings above in an
// otherwise usual value, so that every spelling is read alone at least once.
// Each value's text is also written alone into `bare`: the document target reads a short input
// whole as a value's text too.
std::vector<std::string> one_spelling_documents(std::vector<std::string>& bare) {
  const auto doc = [&bare](const std::string& ele, const std::string& time) {
    bare.push_back(ele);
    bare.push_back(time);
    return "<gpx><trk><trkseg><trkpt lat='1.5' lon='2.5'><ele>" + ele + "</ele><time>" + time +
           "</time></trkpt></trkseg></trk></gpx>\n";
  };
  const std::string date = "2017-01-22", clock = "11:11:59", usual_time = "2017-01-22T11:11:59Z";
  std::vector<std::string> docs;
  for (const auto* list : {&k_numbers, &k_not_numbers}) {
    for (const std::string& n : *list) docs.push_back(doc(n, usual_time));
  }
  for (const auto* list : {&k_dates, &k_not_dates}) {
    for (const std::string& d : *list) docs.push_back(doc("1", d + "T" + clock + "Z"));
  }
  for (const auto* list : {&k_clocks, &k_not_clocks}) {
    for (const std::string& c : *list) docs.push_back(doc("1", date + "T" + c + "Z"));
  }
  for (const auto* list : {&k_fractions, &k_not_fractions}) {
    for (const std::string& f : *list) docs.push_back(doc("1", date + "T" + clock + f + "Z"));
  }
  for (const auto* list : {&k_zones, &k_not_zones}) {
    for (const std::string& z : *list) docs.push_back(doc("1", date + "T" + clock + z));
  }
  // The ends of the count, and one nanosecond past them, in UTC and with offsets.
  for (const char* t :
       {"1677-09-21T00:12:43.145224193Z", "1677-09-21T00:12:43.145224192Z",
        "2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775808Z",
        "1677-09-20T23:12:43.145224193-01:00", "1677-09-21T01:12:43.145224192+0100",
        "2262-04-12T00:47:16.854775807+01:00", "2262-04-11T22:47:16.854775808-01:00",
        "1969-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59.9999995Z",
        "1970-01-01T00:00:00.0000005Z", "1969-12-31T24:00:00Z"}) {
    docs.push_back(doc("1", t));
  }
  // Values in pieces: split by a child element, with white space on one side or in between.
  for (const char* e : {"1<b/>2", "x<b/>y", "1<b/>x", " <b/>x", " 1<b/>2 ", "1 <b/> 2", " <b/> ",
                        "1<b>x</b>2", "<b/>1e<b/>5", "1e<b/>x", "1<!--c--><b/>_2"}) {
    docs.push_back(doc(e, "2017-01-22T11:11:59Z"));
  }
  for (const char* t :
       {"  <b/>x", " 2017-01-22T11:11:59Z", "2017-01-22T11:11:59Z ", "2017-01-22<b/>T11:11:59Z",
        " 2017<b/>-01-22T11:11:59Z\n", "2017-01-22T11:11:59<b/>x", "x<b/>2017-01-22T11:11:59Z",
        "2017-01-22T11:11:59<![CDATA[.5]]>Z<b/>", "&#50;017-01-22T11:11:59Z"}) {
    docs.push_back(doc("1", t));
  }
  return docs;
}

std::string a_valued_document(std::mt19937& rng) {
  std::string doc = "<gpx xmlns='http://www.topografix.com/GPX/1/1'>";
  if (rng() % 2 == 0) {
    doc += "<rte>";
    for (unsigned i = rng() % 4; i != 0; --i) doc += a_point(rng, "rtept");
    doc += "</rte>";
  }
  doc += "<trk><trkseg>";
  for (unsigned i = 1 + rng() % 4; i != 0; --i) doc += a_point(rng, "trkpt");
  doc += "</trkseg></trk>";
  if (rng() % 2 == 0) doc += "<rte>" + a_point(rng, "rtept") + "</rte>";
  return doc + "</gpx>\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds DIRECTORY COUNT\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = std::atoi(argv[2]);
  // A track segment, whose points the conversion skips after their coordinates, and so does
  // the reader's target when it skips as the extraction of tracks does.
  skip_walk::repeated_frame frame;
  frame.open = "<gpx xmlns:g='urn:g'><trk><trkseg>\n";
  frame.close = "</trkseg></trk></gpx>\n";
  frame.attributes = " lat='1' lon='2'";
  frame.names = {"trkpt", "trkpt", "trkpt", "trkpu", "trkp", "trkptt"};
  std::mt19937 rng(2026);
  for (int i = 0; i < count; ++i) {
    // Half of them of long contents only, near the number of tags the reader writes down.
    frame.long_only = i % 2 != 0;
    const std::string doc = skip_walk::repeated_content(rng, frame);
    char name[32];
    std::snprintf(name, sizeof name, "/repeated%04d", i);
    std::FILE* f = std::fopen((dir + name).c_str(), "wb");
    if (f == nullptr) {
      std::perror((dir + name).c_str());
      return 1;
    }
    std::fputc(i % 8, f);
    std::fwrite(doc.data(), 1, doc.size(), f);
    std::fclose(f);
  }
  std::vector<std::string> bare;
  std::vector<std::string> valued = one_spelling_documents(bare);
  std::sort(bare.begin(), bare.end());
  bare.erase(std::unique(bare.begin(), bare.end()), bare.end());
  valued.insert(valued.end(), bare.begin(), bare.end());
  for (int i = 0; i < count; ++i) valued.push_back(a_valued_document(rng));
  for (std::size_t i = 0; i < valued.size(); ++i) {
    const std::string& doc = valued[i];
    char name[32];
    std::snprintf(name, sizeof name, "/values%04zu", i);
    std::FILE* f = std::fopen((dir + name).c_str(), "wb");
    if (f == nullptr) {
      std::perror((dir + name).c_str());
      return 1;
    }
    std::fputc(static_cast<int>(i % 16), f);
    std::fwrite(doc.data(), 1, doc.size(), f);
    std::fclose(f);
  }
  return 0;
}
