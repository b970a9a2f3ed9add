#include "engine/matrix/canonical_tree.h"

#include <algorithm>
#include <cstdint>

#include "engine/matrix/json_scalars.h"

namespace kqs::engine::matrix {

namespace dom = simdjson::dom;

namespace {

constexpr std::int64_t kMaxInteger = (std::int64_t{1} << 53) - 1;

class TreeWriter {
 public:
  TreeWriter(std::string& out, std::vector<TreeMember>& members,
             std::vector<CanonicalObject::Member>* top)
      : out_(out), members_(members), top_(top) {}

  bool value(dom::element e, int depth) {
    switch (e.type()) {
      case dom::element_type::OBJECT:
        return depth < kMaxJsonDepth && object(dom::object(e), depth + 1);
      case dom::element_type::ARRAY: {
        if (depth == kMaxJsonDepth) return false;
        out_.push_back('[');
        bool first = true;
        for (dom::element item : dom::array(e)) {
          if (!first) out_.push_back(',');
          first = false;
          if (!value(item, depth + 1)) return false;
        }
        out_.push_back(']');
        return true;
      }
      case dom::element_type::STRING:
        append_json_string(out_, std::string_view(e));
        return true;
      case dom::element_type::INT64: {
        const std::int64_t v = std::int64_t(e);
        if (v > kMaxInteger || v < -kMaxInteger) return false;
        append_integer(out_, v);
        return true;
      }
      case dom::element_type::BOOL:
        out_.append(bool(e) ? "true" : "false");
        return true;
      case dom::element_type::NULL_VALUE:
        out_.append("null");
        return true;
      default:  // UINT64 (beyond 2^63) and DOUBLE
        return false;
    }
  }

 private:
  bool object(dom::object o, int depth) {
    const std::size_t base = members_.size();
    for (dom::key_value_pair field : o) members_.emplace_back(field.key, field.value);
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(base);
    // Names compare as bytes (std::string_view compares chars as unsigned),
    // which is code point order for UTF-8.
    std::sort(first, members_.end(),
              [](const TreeMember& a, const TreeMember& b) { return a.first < b.first; });
    for (auto it = first; it != members_.end() && it + 1 != members_.end(); ++it) {
      if (it->first == (it + 1)->first) return false;
    }
    const bool keep = depth == 1 && top_ != nullptr;
    out_.push_back('{');
    for (std::size_t i = base; i < members_.size(); ++i) {
      if (i != base) out_.push_back(',');
      // members_ may grow below, so the member is read by index each time.
      append_json_string(out_, members_[i].first);
      out_.push_back(':');
      const std::size_t value_begin = out_.size();
      if (!value(members_[i].second, depth)) return false;
      if (keep)
        top_->push_back({std::string(members_[i].first), value_begin, out_.size()});
    }
    out_.push_back('}');
    members_.resize(base);
    return true;
  }

  std::string& out_;
  std::vector<TreeMember>& members_;
  std::vector<CanonicalObject::Member>* top_;
};

}  // namespace

bool write_canonical_tree(dom::element root, std::string& out,
                          std::vector<TreeMember>& members,
                          std::vector<CanonicalObject::Member>* top) {
  members.clear();
  if (top != nullptr) top->clear();
  return TreeWriter(out, members, top).value(root, 0);
}

}  // namespace kqs::engine::matrix
