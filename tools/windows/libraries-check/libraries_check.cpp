// Each library of the Windows prefix does one small real thing; a failure names the library.
//
//   libraries_check [URL CA-FILE]   with a URL, also fetches it over HTTPS trusting CA-FILE

// Asio first: it needs winsock2.h before anything includes windows.h.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <date/date.h>
#include <fmt/format.h>
#include <libdeflate.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <pcre2.h>
#include <png.h>
#include <prometheus/counter.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>
#include <pugixml.hpp>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Main turns this count into the exit code. It is a plain int, as the checks run on main's own
// thread.
int failures = 0;

// Prints the result and counts a failure but never ends the program, so one broken library does
// not hide the ones after it. The detail is printed for passes too.
void check(const char* library, bool ok, const std::string& detail = {}) {
  std::printf("%s: %s%s%s\n", ok ? "ok" : "FAILED", library, detail.empty() ? "" : ": ", detail.c_str());
  if (!ok) ++failures;
}

// An error in the digest gives an empty string, which cannot equal the expected digits. Each byte
// becomes two digits with a leading zero, so 9 gives "09".
std::string sha1_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr) != 1) return {};
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Inflates a gzip stream with zlib.
std::string gunzip(const std::vector<char>& data) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format. The zeroed stream above selects zlib's default allocator.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return {};
  // This is all the room there is: text over 65536 bytes never reaches Z_STREAM_END below and
  // comes back as an empty string.
  std::string out(1 << 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : std::string{};
}

// Writes a one-file archive into memory, then reads it back and compares both the name and the
// text.
bool tar_gz_round_trip() {
  std::vector<char> buffer(1 << 16);
  size_t used = 0;
  const std::string text = "hello from a tar.gz";
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  if (archive_write_open_memory(writer, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) return false;
  archive_entry* entry = archive_entry_new();
  archive_entry_copy_pathname(entry, "a.txt");
  // The size must be known before the header is written, because in a tar file the header comes
  // before the data and carries its length.
  archive_entry_set_size(entry, static_cast<la_int64_t>(text.size()));
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_write_header(writer, entry);
  archive_write_data(writer, text.data(), text.size());
  archive_entry_free(entry);
  // Closing flushes the end of the tar and gzip streams, so the used count is complete only after
  // this, and the reader below depends on it.
  archive_write_close(writer);
  archive_write_free(writer);

  archive* reader = archive_read_new();
  archive_read_support_filter_gzip(reader);
  archive_read_support_format_tar(reader);
  bool ok = archive_read_open_memory(reader, buffer.data(), used) == ARCHIVE_OK;
  archive_entry* read_entry = nullptr;
  // The && chain keeps the name from being read when no header was found. The entry belongs to the
  // reader and is not freed here.
  ok = ok && archive_read_next_header(reader, &read_entry) == ARCHIVE_OK &&
       std::strcmp(archive_entry_pathname(read_entry), "a.txt") == 0;
  std::string back(text.size(), '\0');
  ok = ok && archive_read_data(reader, back.data(), back.size()) == static_cast<la_ssize_t>(text.size()) && back == text;
  archive_read_free(reader);
  return ok;
}

bool png_encodes() {
  std::vector<unsigned char> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, where setjmp then returns nonzero, so
  // the calls below need no checks of their own.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t size) {
        auto* bytes = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + size);
      },
      nullptr);
  png_set_IHDR(png, info, 2, 2, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Two RGBA pixels, opaque red and opaque green. The same row is written twice because the image
  // is 2 high.
  unsigned char row[8] = {255, 0, 0, 255, 0, 255, 0, 255};
  png_write_row(png, row);
  png_write_row(png, row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.size() > 8 && png_sig_cmp(out.data(), 0, 8) == 0;
}

// "\w+" with Unicode properties takes all of "été" (5 bytes in UTF-8).
bool pcre2_word_is_unicode() {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // UTF makes the two bytes of "é" one character and UCP makes it count as a word character.
  // Without UCP the match would be just the "t", ending at byte 3.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("\\w+"), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP,
                                   &error, &offset, nullptr);
  if (code == nullptr) return false;
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
  const std::string subject = "\xc3\xa9t\xc3\xa9!";
  int found = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, match, nullptr);
  // The second offset is the end of the match in bytes: 2 + 1 + 2 = 5, which leaves out the "!".
  bool ok = found > 0 && pcre2_get_ovector_pointer(match)[1] == 5;
  pcre2_match_data_free(match);
  pcre2_code_free(code);
  return ok;
}

// curl may deliver a body in several pieces, so each is appended. Returning anything but the full
// length would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

int main(int argc, char** argv) {
  check("openssl", sha1_hex("abc") == "a9993e364706816aba3e25717850c26c9cd0d89d", OpenSSL_version(OPENSSL_VERSION));

  curl_global_init(CURL_GLOBAL_DEFAULT);
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  // The version text is null in a curl built without TLS, so it is tested before strstr and again
  // for the detail.
  check("curl", curl->ssl_version != nullptr && std::strstr(curl->ssl_version, "OpenSSL") != nullptr &&
                    (curl->features & CURL_VERSION_SSL) != 0 && (curl->features & CURL_VERSION_LIBZ) != 0,
        fmt::format("{} {}", curl->version, curl->ssl_version ? curl->ssl_version : "no TLS"));
  // With any other number of arguments the fetch is skipped and does not count as a failure.
  if (argc == 3) {
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, argv[1]);
    curl_easy_setopt(easy, CURLOPT_CAINFO, argv[2]);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    CURLcode result = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // Both tests are needed: an HTTP error such as 404 still gives CURLE_OK, and a failed
    // connection leaves the status at 0.
    check("curl over TLS", result == CURLE_OK && status == 200,
          fmt::format("{} -> {} ({}), {} bytes", argv[1], status, curl_easy_strerror(result), body.size()));
    curl_easy_cleanup(easy);
  }
  curl_global_cleanup();

  const std::string text(1000, 'x');
  std::vector<char> packed(libdeflate_gzip_compress_bound(nullptr, text.size()));
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  // The compressor returns 0 when the output does not fit, which leaves packed empty and fails the
  // check.
  packed.resize(libdeflate_gzip_compress(compressor, text.data(), text.size(), packed.data(), packed.size()));
  libdeflate_free_compressor(compressor);
  check("libdeflate and zlib", !packed.empty() && gunzip(packed) == text, zlibVersion());

  check("libarchive", tar_gz_round_trip(), archive_version_string());
  check("libpng", png_encodes(), png_get_libpng_ver(nullptr));
  check("pcre2", pcre2_word_is_unicode());

  pugi::xml_document xml;
  xml.load_string("<methodResponse><params><param><value><int>42</int></value></param></params></methodResponse>");
  check("pugixml", xml.select_node("//int").node().text().as_int() == 42);

  // The ordered type keeps insertion order, so "z" stays before "a"; the plain json type would
  // sort them.
  nlohmann::ordered_json json;
  json["z"] = 1;
  json["a"] = "b";
  check("nlohmann json", json.dump() == R"({"z":1,"a":"b"})");

  check("fmt", fmt::format("{:>5}|{}", 42, "x") == "   42|x");

  std::ostringstream log_text;
  auto logger = std::make_shared<spdlog::logger>("check", std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text));
  // Without this pattern the line would begin with a time stamp, and the check below wants the
  // level at position 0.
  logger->set_pattern("%l %v");
  logger->warn("disk {} full", "C:");
  logger->flush();
  check("spdlog", log_text.str().find("warning disk C: full") == 0, log_text.str());

  boost::asio::io_context io;
  bool ran = false;
  boost::asio::post(io, [&ran] { ran = true; });
  // The posted handler runs here, on this thread, and run returns once no work is left, so ran
  // needs no lock.
  io.run();
  check("boost asio", ran);

  using namespace date::literals;
  // An impossible date can be built without an exception; only ok() tells. 2024 is a leap year and
  // 2023 is not.
  check("date", date::year_month_day{2024_y / 2 / 29}.ok() && !date::year_month_day{2023_y / 2 / 29}.ok());

  prometheus::Registry registry;
  // The empty label set makes the value follow the name directly, and one increment from 0 gives
  // "checks_total 1".
  prometheus::BuildCounter().Name("checks_total").Help("checks").Register(registry).Add({}).Increment();
  std::string metrics = prometheus::TextSerializer().Serialize(registry.Collect());
  check("prometheus-cpp", metrics.find("checks_total 1") != std::string::npos);

  return failures == 0 ? 0 : 1;
}
