// Benchmark documents shared by the engine and comparison benchmarks: the
// CommonMark spec text repeated, and a generated mixed Chinese/English document.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace bench_docs {

inline std::string spec_text_repeated(size_t target_bytes) {
  std::ifstream f(QUOREL_SPEC_TXT, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string unit = ss.str(), out;
  if (unit.empty()) unit = "# empty\n";
  while (out.size() < target_bytes) out += unit;
  return out;
}

inline std::string mixed_document(size_t target_bytes) {
  static const char* const zh[] = {"这是一个用于测试的段落，", "包含中文和", "English words", "以及标点符号。",
                                   "渲染引擎应当快速处理", "混合文本", "和各种格式"};
  std::string out;
  unsigned seed = 12345;
  auto rnd = [&]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  int section = 0;
  while (out.size() < target_bytes) {
    ++section;
    out += "## 第" + std::to_string(section) + "节 Section " + std::to_string(section) + "\n\n";
    for (int p = 0; p < 4; p++) {
      for (int s = 0; s < 6; s++) {
        unsigned r = rnd() % 10;
        std::string w = zh[rnd() % 7];
        if (r == 0) {
          out += "**" + w + "**";
        } else if (r == 1) {
          out += "*" + w + "*";
        } else if (r == 2) {
          out += "`code_" + std::to_string(rnd() % 100) + "`";
        } else if (r == 3) {
          out += "[链接 link](https://example.com/page/" + std::to_string(rnd() % 1000) + ")";
        } else {
          out += w;
        }
        out += (rnd() % 5 == 0) ? "\n" : " ";
      }
      out += "\n\n";
    }
    out += "- 列表项 item one\n- 列表项 **two**\n  - 嵌套 nested\n1. 第一 first\n2. 第二 second\n\n";
    out += "> 引用 quote with *emphasis* 和中文\n> 第二行\n\n";
    out += "```cpp\nint main() { return 0; }  // 注释\n```\n\n";
    out += "| 列 | col |\n| --- | --- |\n| 值 | value |\n\n";
    out += "---\n\n";
  }
  return out;
}

// The GFM subset: pipe tables, strikethrough, bare autolinks and task lists.
inline std::string gfm_document(size_t target_bytes) {
  std::string out;
  int n = 0;
  while (out.size() < target_bytes) {
    ++n;
    std::string k = std::to_string(n);
    out += "## Release " + k + "\n\n";
    out += "| Name | Status | Link |\n|:-----|:------:|-----:|\n";
    for (int r = 0; r < 6; r++)
      out += "| item " + std::to_string(r) + " | ~~old~~ new | https://example.com/p/" + k + " |\n";
    out += "\n- [x] done ~~task~~ " + k + "\n- [ ] open, see www.example.org/issues?id=" + k +
           "\n- [ ] mail dev@example.com\n\n";
    out += "Text with ~~struck words~~ and a bare https://example.net/a/b link, then more plain words to read.\n\n";
  }
  return out;
}

}  // namespace bench_docs
