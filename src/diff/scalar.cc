#include "diff/scalar.h"

#include "diff/format.h"

namespace kestrel::diff {

Type ScalarDiff(const Value& lhs, const Value& rhs) {
  if (lhs.kind() != rhs.kind()) return TypesDiffer;
  return ScalarEqual(lhs, rhs) ? Identical : ContentDiffer;
}

void AppendLeafLine(RenderContext& ctx, char marker, std::string_view key, const Value& v,
                    Colorizer color) {
  ctx.out.push_back(marker);
  ctx.out.append(ctx.prefix);
  ctx.out.append(key);
  applyColor(ctx.out, v, color, ctx.output);
}

void AppendPairLines(RenderContext& ctx, std::string_view key, const Value& lhs,
                     const Value& rhs) {
  AppendLeafLine(ctx, '-', key, lhs, Colorizer::kRed);
  ctx.out.append(ctx.sep());
  AppendLeafLine(ctx, '+', key, rhs, Colorizer::kGreen);
}

void AppendTypedLine(std::vector<std::string>& lines, std::string_view line_prefix,
                     std::string_view head, const Value& v) {
  std::string line(line_prefix);
  line.append(head);
  AppendTyped(line, v);
  lines.push_back(std::move(line));
}

void scalar::AppendIndent(RenderContext& ctx, std::string_view key) const {
  if (Diff() == Identical) {
    AppendLeafLine(ctx, ' ', key, lhs_, Colorizer::kNone);
  } else {
    AppendPairLines(ctx, key, lhs_, rhs_);
  }
}

void scalar::AppendStrings(std::vector<std::string>& lines, std::string_view line_prefix) const {
  if (Diff() == Identical) {
    AppendTypedLine(lines, line_prefix, "  ", lhs_);
  } else {
    AppendTypedLine(lines, line_prefix, "- ", lhs_);
    AppendTypedLine(lines, line_prefix, "+ ", rhs_);
  }
}

void types::AppendIndent(RenderContext& ctx, std::string_view key) const {
  AppendPairLines(ctx, key, lhs_, rhs_);
}

void types::AppendStrings(std::vector<std::string>& lines, std::string_view line_prefix) const {
  AppendTypedLine(lines, line_prefix, "- ", lhs_);
  AppendTypedLine(lines, line_prefix, "+ ", rhs_);
}

}  // namespace kestrel::diff
