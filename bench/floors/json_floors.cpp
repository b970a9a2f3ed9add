// The floor of canonical JSON: simdjson's DOM parser reading the same text
// (validation, UTF-8 check, every string unescaped and every number
// converted), with a parser that has read it before and the text already in
// a padded buffer.
#include <simdjson.h>

#include <cstdio>
#include <stdexcept>

#include "floors/floor_parts.h"
#include "floors/json_text.h"

namespace kqs_bench {

namespace {

// 43 characters of unpadded base64, different for each n.
std::string key_text(std::size_t n, char tag) {
  std::string out(43, 'A');
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = kAlphabet[(n * 131 + i * 7 + static_cast<std::size_t>(tag)) % 64];
  return out;
}

std::string device_keys(const std::string& user, const std::string& device, std::size_t n) {
  std::string signature = key_text(n, 's') + key_text(n, 't');
  signature.resize(86);
  return "{\"user_id\":\"" + user + "\",\"device_id\":\"" + device +
         "\",\"algorithms\":[\"m.olm.v1.curve25519-aes-sha2\",\"m.megolm.v1.aes-sha2\"]," +
         "\"keys\":{\"ed25519:" + device + "\":\"" + key_text(n, 'e') + "\",\"curve25519:" +
         device + "\":\"" + key_text(n, 'c') + "\"},\"signatures\":{\"" + user +
         "\":{\"ed25519:" + device + "\":\"" + signature +
         "\"}},\"unsigned\":{\"device_display_name\":\"Device " + std::to_string(n) + "\"}}";
}

class JsonParseFloor : public Floor {
 public:
  explicit JsonParseFloor(std::size_t size) : text_(device_list_json(size)) {
    if (parser_.parse(text_).error()) throw std::runtime_error("floor text is not JSON");
  }
  void run() override {
    simdjson::dom::element root;
    if (parser_.parse(text_).get(root)) std::abort();
  }

 private:
  simdjson::padded_string text_;
  simdjson::dom::parser parser_;
};

}  // namespace

std::string device_list_json(std::size_t size) {
  std::string out = "{\"device_keys\":{";
  for (std::size_t n = 0;; ++n) {
    const std::string user = "@user" + std::to_string(n / 3) + ":example.org";
    std::string next = n % 3 == 0 ? (n != 0 ? "}," : "") + ("\"" + user + "\":{") : ",";
    char device[16];
    std::snprintf(device, sizeof device, "DEV%07zu", n);
    next += std::string("\"") + device + "\":" + device_keys(user, device, n);
    // The first device always, then as many as keep the text within size.
    if (n != 0 && out.size() + next.size() + 3 > size) break;
    out += next;
  }
  return out + "}}}";
}

std::unique_ptr<Floor> json_parse_floor(std::size_t size) {
  return std::make_unique<JsonParseFloor>(size);
}

}  // namespace kqs_bench
