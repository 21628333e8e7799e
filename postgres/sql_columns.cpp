// sql_columns TEMPLATE OUTPUT: writes the extension's SQL script TEMPLATE to OUTPUT with every
// "@fields:LAYER@" replaced by the columns of that layer's fields, from the fields table the
// engine reads by (document/fields.def through document/layers.hpp): `"name" sqltype, ...` in the
// table's order. So the layer functions' RETURNS TABLE lists are never written by hand; a field
// added to the table is a column at the next build. Run by the build (postgres/CMakeLists.txt).
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "document/layers.hpp"

namespace {

std::string columns_of(gpxwkt::doc::layer l) {
  std::string out;
  for (const gpxwkt::doc::field f : gpxwkt::doc::fields_of(l)) {
    const gpxwkt::doc::field_info& i = gpxwkt::doc::info(f);
    if (!out.empty()) out += ", ";
    // Quoted, as some names are SQL's keywords (desc, time).
    out += '"';
    out += i.name;
    out += "\" ";
    out += i.sql;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: sql_columns TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "sql_columns: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::string_view mark = "@fields:";
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t start = text.find(mark, at);
    if (start == std::string::npos) break;
    const std::size_t name = start + mark.size();
    const std::size_t end = text.find('@', name);
    const auto layer = gpxwkt::doc::layer_of_name(
        end == std::string::npos ? std::string_view()
                                 : std::string_view(text).substr(name, end - name));
    if (!layer) {
      std::cerr << argv[1] << ": " << text.substr(start, 40) << "...: no such layer\n";
      return 1;
    }
    out.append(text, at, start - at);
    out += columns_of(*layer);
    at = end + 1;
  }
  out.append(text, at, std::string::npos);
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out;
  if (!file.flush()) {
    std::cerr << "sql_columns: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
