#include "internal/platform/base64.h"

#include <array>
#include <cstdint>

#include "internal/platform/ascii.h"
namespace quorvel::platform {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kDecode = MakeDecodeTable();

Error IllegalAt(std::size_t pos) {
  return MakeError("illegal base64 data at input byte " + std::to_string(pos));
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ToLowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.resize((bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = in[i] << 16;
    if (rest == 2) v |= in[i + 1] << 8;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; i += 4) {
    if (i + 4 > n) {
      // A short final group: the first byte that is missing or not in the alphabet.
      std::size_t j = i;
      while (j < n && kDecode[static_cast<unsigned char>(text[j])] >= 0) ++j;
      return IllegalAt(j < n ? j : n);
    }
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && k >= 2 && i + 4 == n) {
        // Padding: "xx==" or "xxx=" in the final group only.
        if (k == 2 && text[i + 3] != '=') return IllegalAt(i + 2);
        pad = 4 - k;
        break;
      }
      v[k] = kDecode[static_cast<unsigned char>(c)];
      if (v[k] < 0) return IllegalAt(i + static_cast<std::size_t>(k));
    }
    out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
    if (pad < 2) out += static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2));
    if (pad < 1) out += static_cast<char>(((v[2] & 3) << 6) | v[3]);
  }
  return out;
}

Result<DataUrl> ParseDataUrl(std::string_view url) {
  if (url.size() < 5 || ToLowerAscii(url.substr(0, 5)) != "data:") {
    return MakeError("data url: missing \"data:\" prefix");
  }
  const auto comma = url.find(',');
  if (comma == std::string_view::npos) return MakeError("data url: missing ','");
  std::string_view meta = url.substr(5, comma - 5);
  const std::string_view payload = url.substr(comma + 1);

  DataUrl out;
  if (meta.size() >= 7 && ToLowerAscii(meta.substr(meta.size() - 7)) == ";base64") {
    out.base64 = true;
    meta.remove_suffix(7);
  }
  out.media_type = std::string(Trim(meta));
  out.mime_type = ToLowerAscii(Trim(meta.substr(0, meta.find(';'))));
  if (out.mime_type.empty()) out.mime_type = "text/plain";

  if (out.base64) {
    auto bytes = Base64Decode(payload);
    if (!bytes.ok()) return bytes.error().Wrap("data url");
    out.data = std::move(bytes).value();
    return out;
  }
  out.data.reserve(payload.size());
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] == '%' && i + 2 < payload.size() && HexValue(payload[i + 1]) >= 0 &&
        HexValue(payload[i + 2]) >= 0) {
      out.data += static_cast<char>(HexValue(payload[i + 1]) * 16 + HexValue(payload[i + 2]));
      i += 2;
    } else {
      out.data += payload[i];
    }
  }
  return out;
}

std::string MakeDataUrl(std::string_view mime_type, std::string_view bytes) {
  std::string out = "data:";
  out += mime_type;
  out += ";base64,";
  out += Base64Encode(bytes);
  return out;
}

}  // namespace quorvel::platform
