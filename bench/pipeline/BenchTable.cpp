// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Reads the benchmarks' JSON results and prints one table: each measure, its floor, the ratio, the target,
// met or not.
//
// Usage: bench_table <results-dir>. Reads pipeline-stages.json,
// pipeline-e2e.json, depth.json, colour.json and registration.json there
// (as scripts/bench.sh writes them); a missing file or benchmark shows as
// "not measured" with the benchmark's error message when it has one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// ---- A small JSON reader (what Google Benchmark writes) ----

struct Json {
  // Tells which of the fields below holds the value; the others keep their defaults. Reading
  // number from a value that is not a Number therefore gives 0, and boolean gives false.
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  // A vector of pairs keeps the members in document order and keeps duplicate keys; get() then
  // finds the first of them.
  std::vector<std::pair<std::string, Json>> members;

  // The result points into this object's own vector, so it stays valid only while the object lives
  // and its members are not changed. A null return means the key is absent, or that this value is
  // not an object and so has no members.
  const Json* get(const std::string& key) const {
    for (const auto& m : members)
      if (m.first == key) return &m.second;
    return nullptr;
  }
  // An absent key and a value of another kind both come back as an empty string. Results::load()
  // relies on this to fall back from run_name to name.
  std::string str(const std::string& key) const {
    const Json* v = get(key);
    return v && v->kind == String ? v->text : std::string();
  }
};

// Recursive descent over one shared position, i_: value() dispatches on the next character and
// calls itself for members and items. After a false return the position and the output are left
// half way, so the caller must drop both, as Results::load() does.
class Parser {
 public:
  explicit Parser(const std::string& s) : s_(s) {}
  // Succeeds only when one value fills the whole text apart from white space, so a file with
  // anything after its closing brace is rejected.
  bool parse(Json* out) {
    if (!value(out)) return false;
    space();
    return i_ == s_.size();
  }

 private:
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  // Moves the position only on a match, which lets value() try one word after another from the
  // same place. It tests a prefix: in "nullx" the word matches, and the x left over makes the
  // parse fail later.
  bool literal(const char* word) {
    const std::string w(word);
    if (s_.compare(i_, w.size(), w) != 0) return false;
    i_ += w.size();
    return true;
  }
  // Expects the position on the opening quote and leaves it after the closing one. It appends to
  // out, so callers pass an empty string.
  bool string(std::string* out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c == '\\' && i_ < s_.size()) {
        const char e = s_[i_++];
        switch (e) {
          case 'n':
            c = '\n';
            break;
          case 't':
            c = '\t';
            break;
          case 'r':
            c = '\r';
            break;
          case 'b':
            c = '\b';
            break;
          case 'f':
            c = '\f';
            break;
          case 'u':  // keep the escape as text: names and messages here are ASCII
            out->append("\\u");
            continue;
          default:
            // Covers the escapes that stand for themselves: quote, backslash and slash.
            c = e;
        }
      }
      out->push_back(c);
    }
    // The loop ran to the end of the text without a closing quote, so the string is unterminated.
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  // Needs a freshly constructed v: null returns without touching it, false sets only the kind, and
  // objects and arrays append to what is there. That is why the loops below declare a new Json in
  // each round.
  bool value(Json* v) {
    space();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') {
      v->kind = Json::Object;
      ++i_;
      space();
      // The empty object is handled before the loop because the loop demands a key. For the same
      // reason a comma directly before the closing brace fails: string() finds no quote there.
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      for (;;) {
        space();
        std::string key;
        if (!string(&key)) return false;
        space();
        if (i_ >= s_.size() || s_[i_] != ':') return false;
        ++i_;
        Json member;
        if (!value(&member)) return false;
        v->members.emplace_back(std::move(key), std::move(member));
        space();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
        return false;
      }
    }
    if (c == '[') {
      v->kind = Json::Array;
      ++i_;
      space();
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      for (;;) {
        Json item;
        // After a comma another value is required, so in "[1,]" the bracket reaches strtod, which
        // converts nothing, and the whole parse fails.
        if (!value(&item)) return false;
        v->items.push_back(std::move(item));
        space();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
        return false;
      }
    }
    if (c == '"') {
      v->kind = Json::String;
      return string(&v->text);
    }
    if (literal("true")) {
      v->kind = Json::Bool;
      v->boolean = true;
      return true;
    }
    if (literal("false")) {
      v->kind = Json::Bool;
      return true;
    }
    if (literal("null")) return true;
    // JSON has no spelling for non-finite numbers, yet a counter can be one, so these words are
    // read as numbers. NAN then flows into the same "not measured" handling as a missing counter.
    if (literal("NaN") || literal("-nan") || literal("nan")) {
      v->kind = Json::Number;
      v->number = NAN;
      return true;
    }
    if (literal("Infinity") || literal("inf")) {
      v->kind = Json::Number;
      v->number = INFINITY;
      return true;
    }
    // strtod needs a terminated string, which c_str() gives, and reports through end how far it
    // read. A negative infinity also comes through here, as the words tested above do not match
    // its sign.
    const char* begin = s_.c_str() + i_;
    char* end = nullptr;
    v->number = std::strtod(begin, &end);
    // Nothing was converted, so the text here is no JSON value at all. This is where unknown words
    // and stray punctuation end up.
    if (end == begin) return false;
    v->kind = Json::Number;
    i_ += static_cast<size_t>(end - begin);
    return true;
  }

  // A reference, not a copy: the text must outlive the parser. Results::load() keeps it in a local
  // variable for the duration of the call.
  const std::string& s_;
  size_t i_ = 0;
};

// The overloads differ in how many doubles they take, and f must hold exactly that many
// floating-point conversions, as a format passed through a variable is not matched to its
// arguments. Text longer than the buffer is cut, not overrun.
std::string fmt(const char* f, double v) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string fmt(const char* f, double a, double b, double c) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

std::string fmt(const char* f, double a, double b) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

std::string fmt(const char* f, double a, double b, double c, double d) {
  char buf[192];
  std::snprintf(buf, sizeof buf, f, a, b, c, d);
  return buf;
}

// f with one %s.
std::string fmt(const char* f, const char* text) {
  char buf[192];
  std::snprintf(buf, sizeof buf, f, text);
  return buf;
}

// ---- Results ----

struct Results {
  std::map<std::string, Json> runs;           // "file|run name" -> record (the median when repeated)
  std::map<std::string, std::string> errors;  // "file|run name" -> error message
  std::vector<std::pair<std::string, std::string>> loads;  // file -> load average when it started

  // Merges one file into the maps. A file that cannot be opened is skipped without a message, and
  // its rows later read "not measured: not run"; one that does not parse is reported on stderr and
  // the remaining files are still loaded.
  void load(const std::string& dir, const std::string& file) {
    std::ifstream in(dir + "/" + file + ".json");
    if (!in) return;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    Json doc;
    if (!Parser(text).parse(&doc)) {
      std::fprintf(stderr, "bench_table: %s/%s.json is not valid JSON\n", dir.c_str(), file.c_str());
      return;
    }
    if (const Json* context = doc.get("context")) {
      if (const Json* load = context->get("load_avg");
          load && load->kind == Json::Array && load->items.size() == 3)
        loads.emplace_back(
            file, fmt("%.1f %.1f %.1f", load->items[0].number, load->items[1].number, load->items[2].number) +
                      fmt(" on %.0f CPUs", context->get("num_cpus") ? context->get("num_cpus")->number : 0));
    }
    const Json* list = doc.get("benchmarks");
    if (!list) return;
    for (const Json& b : list->items) {
      // For an aggregate, Google Benchmark adds a suffix such as _median to name but not to
      // run_name. Keying on run_name puts the median under the name the rows ask for.
      std::string name = b.str("run_name");
      if (name.empty()) name = b.str("name");
      const std::string key = file + "|" + name;
      const Json* err = b.get("error_occurred");
      // A failed run goes into errors alone, so lookups in runs miss it and why() can give its
      // message in the table.
      if (err && err->boolean) {
        errors[key] = b.str("error_message");
        continue;
      }
      const std::string type = b.str("run_type");
      if (type == "aggregate" && b.str("aggregate_name") == "min") {
        runs[key + "@min"] = b;  // the least disturbed repetition, where a benchmark computes it
        continue;
      }
      // With repetitions, the first iteration record is stored, later ones are skipped by the next
      // test, mean and stddev are dropped here, and the median overwrites what was stored. Without
      // repetitions the single iteration record stays.
      if (type == "aggregate" && b.str("aggregate_name") != "median") continue;
      if (type == "iteration" && runs.count(key)) continue;  // keep the median once it is there
      runs[key] = b;
    }
  }

  // Real time per iteration in milliseconds; NAN when not measured.
  double ms(const std::string& file, const std::string& name) const {
    auto it = runs.find(file + "|" + name);
    if (it == runs.end()) return NAN;
    const Json* t = it->second.get("real_time");
    if (!t) return NAN;
    const std::string unit = it->second.str("time_unit");
    // An unknown or missing unit counts as nanoseconds. For example, 850 with unit "us" becomes
    // 0.85 ms.
    const double scale = unit == "ns"   ? 1e-6
                         : unit == "us" ? 1e-3
                         : unit == "s"  ? 1e3
                         : unit == "ms" ? 1.0
                                        : 1e-6;
    return t->number * scale;
  }
  // CPU time per iteration in milliseconds (all threads for the process_time runs); NAN when not measured.
  double cpuMs(const std::string& file, const std::string& name) const {
    auto it = runs.find(file + "|" + name);
    if (it == runs.end()) return NAN;
    const Json* t = it->second.get("cpu_time");
    if (!t) return NAN;
    const std::string unit = it->second.str("time_unit");
    // The same scales as in ms(); both times of a record share its time_unit, so the two tables
    // must stay alike.
    const double scale = unit == "ns"   ? 1e-6
                         : unit == "us" ? 1e-3
                         : unit == "s"  ? 1e3
                         : unit == "ms" ? 1.0
                                        : 1e-6;
    return t->number * scale;
  }
  // Google Benchmark writes user counters as plain members of the run record, beside real_time, so
  // one lookup by name finds them. No unit is converted: the result is in whatever unit the
  // benchmark stored.
  double counter(const std::string& file, const std::string& name, const std::string& key) const {
    auto it = runs.find(file + "|" + name);
    if (it == runs.end()) return NAN;
    const Json* v = it->second.get(key);
    return v && v->kind == Json::Number ? v->number : NAN;
  }
  // Gives the text for a "not measured" row. "not run" stands for every key without a recorded
  // error, including those whose file was not there.
  std::string why(const std::string& file, const std::string& name) const {
    auto it = errors.find(file + "|" + name);
    return it == errors.end() ? "not run" : it->second;
  }
};

// Takes milliseconds and picks the unit by size: 0.25 prints as "250.0 us", 2.5 as "2.50 ms". NAN
// becomes "-", so callers may pass a missing measure straight in.
std::string fmtMs(double v) {
  if (std::isnan(v)) return "-";
  char buf[64];
  if (v < 1.0)
    std::snprintf(buf, sizeof buf, "%.1f us", v * 1000.0);
  else
    std::snprintf(buf, sizeof buf, "%.2f ms", v);
  return buf;
}

// Verdict for a missed upper limit, with the excess in percent: 2.5 against a limit of 2 gives "NO
// (+25%)". The excess is rounded, so a value barely over the limit shows +0%.
std::string over(double value, double limit) { return fmt("NO (+%.0f%%)", (value / limit - 1.0) * 100.0); }

// All cells are finished text. The order of the fields is the column order, which head, cells()
// and each braced row in main() depend on.
struct Row {
  std::string measure, value, floor, ratio, target, met;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_table <results-dir>\n");
    return 2;
  }
  const std::string dir = argv[1];
  Results r;
  // A file's name becomes the first half of its keys, so the same benchmark run under different
  // conditions, as in pipeline-2cores and pipeline-4cores, is kept apart. The order here is also
  // the order of the load averages printed below.
  for (const char* f :
       {"pipeline-stages", "pipeline-e2e", "depth", "colour", "colour-h264", "registration",
        "registration-one", "filters", "filters-threads", "pipeline-2cores", "pipeline-4cores"})
    r.load(dir, f);
  for (const auto& [file, load] : r.loads)
    std::printf("load average when %s started: %s\n", file.c_str(), load.c_str());
  if (!r.loads.empty()) std::printf("\n");

  const std::string P = "pipeline-stages", E = "pipeline-e2e";
  // These must equal the names Google Benchmark builds from the registration: ArgNames, Iterations
  // and UseManualTime each add a part. Changing any of them in PipelineBench.cpp without changing
  // the text here turns the rows into "not measured".
  const std::string paced = "BM_Pipeline_Paced30fps/res:2/h264:0/iterations:1/manual_time";
  const std::string flood = "BM_Pipeline_Flood/res:2/iterations:1/manual_time";
  auto pacedAt = [](int res, int h264) {
    return "BM_Pipeline_Paced30fps/res:" + std::to_string(res) + "/h264:" + std::to_string(h264) +
           "/iterations:1/manual_time";
  };
  auto floodAt = [](int res) {
    return "BM_Pipeline_Flood/res:" + std::to_string(res) + "/iterations:1/manual_time";
  };
  // Indexed by the res argument of the pipeline benchmarks, in the same order as kColourSize in
  // PipelineBench.cpp.
  static const char* const kSize[3] = {"1920x1080", "1280x720", "640x360"};
  std::vector<Row> rows;

  // Adds a row judged by its ratio to a floor; both times come from pipeline-stages. If either is
  // missing the row is "n/a", with the reason taken from the measure first and from the floor
  // otherwise.
  auto ratioRow = [&](const std::string& label, const std::string& name, const std::string& floorName,
                      double limit) {
    const double v = r.ms(P, name), fl = r.ms(P, floorName);
    const std::string target = fmt("<= %g x floor", limit);
    if (std::isnan(v) || std::isnan(fl)) {
      rows.push_back({label, "not measured: " + (std::isnan(v) ? r.why(P, name) : r.why(P, floorName)), "",
                      "", target, "n/a"});
      return;
    }
    const double q = v / fl;
    // The verdict uses the unrounded ratio, so 2.004 against 2 prints as 2.00 and is still a NO.
    rows.push_back({label, fmtMs(v), fmtMs(fl), fmt("%.2f", q), target, q <= limit ? "yes" : over(q, limit)});
  };
  // Adds a row judged by a fixed limit in milliseconds. The caller supplies the reason for a
  // missing value, because v may come from a time or from a counter of any file.
  auto absRow = [&](const std::string& label, double v, double limit, const std::string& missing) {
    const std::string target = fmt("<= %g ms", limit);
    if (std::isnan(v)) {
      rows.push_back({label, "not measured: " + missing, "", "", target, "n/a"});
      return;
    }
    rows.push_back({label, fmtMs(v), "", "", target, v <= limit ? "yes" : over(v, limit)});
  };

  ratioRow("demultiplexer, one work-mode-1 composite frame", "BM_Demultiplexer", "BM_Floor_MemcpyComposite",
           2);
  ratioRow("depth decode + portrait turn, one payload", "BM_DepthDecodeAndTurn", "BM_Floor_Memcpy921600", 4);
  // The argument 0 selects warm caches; 1, printed below the table, evicts them between
  // iterations.
  ratioRow("colour stage, 640x360 MJPEG -> 480x640", "BM_ColourStage/0/process_time",
           "BM_Floor_TurboJpegDecode", 1.5);
  absRow("mapping stage, default flags, 480x640", r.ms(P, "BM_MappingStage/0/process_time"), 1.0,
         r.why(P, "BM_MappingStage/0/process_time"));

  // NAN if any of the three floors is missing, since NAN carries through the sum. The verdict
  // below depends on that.
  const double floorSum = r.ms(P, "BM_Floor_MemcpyComposite") + r.ms(P, "BM_Floor_Memcpy921600") +
                          r.ms(P, "BM_Floor_TurboJpegDecode");
  const double cpu = r.counter(E, paced, "cpu_ms_per_frame");
  const std::string cpuTarget = "<= 2.5 ms and <= 2 x floors";
  if (std::isnan(cpu)) {
    rows.push_back({"pipeline CPU per composite frame, all threads, 30 fps",
                    "not measured: " + r.why(E, paced), "", "", cpuTarget, "n/a"});
  } else {
    const double q = cpu / floorSum;
    std::string met = "yes";
    // Both limits must hold. The negated form !(q <= 2) is also true for a NAN ratio, so missing
    // floors give "floors not measured" instead of a pass. With 3.0 ms against floors of 1.2 ms
    // the ratio is 2.5 and the cell reads "NO (+20% over 2.5 ms, +25% over 2 x floors)".
    if (cpu > 2.5 || !(q <= 2)) {
      met = "NO (";
      if (cpu > 2.5) met += fmt("+%.0f%% over 2.5 ms", (cpu / 2.5 - 1) * 100);
      if (cpu > 2.5 && !(q <= 2)) met += ", ";
      if (!(q <= 2))
        met += std::isnan(q) ? "floors not measured" : fmt("+%.0f%% over 2 x floors", (q / 2 - 1) * 100);
      met += ")";
    }
    rows.push_back({"pipeline CPU per composite frame, all threads, 30 fps", fmtMs(cpu), fmtMs(floorSum),
                    std::isnan(q) ? "-" : fmt("%.2f", q), cpuTarget, met});
  }
  absRow("latency demultiplexer -> onFrame return, 30 fps, p50", r.counter(E, paced, "latency_p50_ms"), 3.0,
         r.why(E, paced));
  absRow("latency demultiplexer -> onFrame return, 30 fps, p99", r.counter(E, paced, "latency_p99_ms"), 6.0,
         r.why(E, paced));

  const double growth = r.counter(E, flood, "heap_floor_growth_mb"),
               served = r.counter(E, flood, "frames_served");
  // BM_Pipeline_Flood sets this counter only after closing at least two windows of 1,000 frames,
  // so a short run also takes this branch.
  if (std::isnan(growth)) {
    rows.push_back({"memory growth while streaming", "not measured: " + r.why(E, flood), "", "",
                    "no growth over 10,000 frames", "n/a"});
  } else {
    // The growth is signed, last window against first, so a heap that shrank passes. The 4 MB
    // allow for the variation between windows.
    const bool ok = growth <= 4.0 && served >= 10000;
    const double delivered = r.counter(E, flood, "frames_delivered");
    rows.push_back(
        {std::isnan(delivered)
             ? fmt("heap beside the queued and spare frames, growth over %.0f frames (flood)", served)
             : fmt("heap beside the queued and spare frames, 640x360, growth over %.0f delivered frames "
                   "(flood)",
                   delivered),
         fmt("%+.1f MB", growth) + fmt(" (resident: %+.1f MB", r.counter(E, flood, "rss_floor_growth_mb")) +
             fmt(", fitted trend %+.1f MB)", r.counter(E, flood, "rss_trend_mb")),
         "", "", "no growth (<= 4 MB)",
         ok ? "yes" : (served < 10000 ? "n/a (fewer than 10,000 frames)" : "NO")});
    rows.push_back({"peak resident memory, whole benchmark process",
                    fmt("%.0f MB", r.counter(E, flood, "peak_rss_mb")), "", "", "stated", "-"});
  }

  // Round two's targets.
  const std::string F = "filters", G = "registration", G1 = "registration-one", T = "filters-threads";
  // The least disturbed repetition where there is one, else the median.
  auto best = [&](const std::string& file, const std::string& name) {
    // load() files the min aggregate under the run's name with this suffix; a benchmark that
    // computes none yields NAN here.
    const double m = r.ms(file, name + "@min");
    return std::isnan(m) ? r.ms(file, name) : m;
  };
  {
    const std::string name = "BM_PointCloudStep1OneThreadVsFloor/manual_time";
    // The floor was timed inside the same benchmark and stored in microseconds, hence the division
    // to match ms().
    const double v = r.ms(F, name), fl = r.counter(F, name, "floor_us") / 1000.0;
    const double before = 1.305;  // ms, the fastest run before the round (BENCHMARKS.md)
    if (std::isnan(v)) {
      rows.push_back({"point cloud, step 1, 480x640, one thread", "not measured: " + r.why(F, name), "", "",
                      "<= 2 x floor, >= 3 x faster", "n/a"});
    } else {
      // Three times faster than 1.305 ms means at most 0.435 ms. At 0.5 ms and a ratio of 2.5 the
      // verdict reads "NO (+25% over 2 x floor, 2.61 x faster)".
      const double q = r.counter(F, name, "ratio"), up = before / v;
      std::string met = q <= 2 && up >= 3 ? "yes" : "NO (";
      if (met != "yes") {
        if (q > 2) met += fmt("+%.0f%% over 2 x floor", (q / 2 - 1) * 100);
        if (q > 2 && up < 3) met += ", ";
        if (up < 3) met += fmt("%.2f x faster", up);
        met += ")";
      }
      rows.push_back({"point cloud, step 1, 480x640, one thread (floor: memcpy of its bytes)",
                      fmtMs(v) + fmt(" (%.2f x faster than 1.305 ms)", up), fmtMs(fl), fmt("%.2f", q),
                      "<= 2 x floor, >= 3 x faster", met});
    }
  }
  {
    const std::string name = "BM_mapDepthFrameToRGBSpace_OnCallingThread/colourCols:480/filter:1/real_time";
    const double v = best(G1, name), before = 1.30;  // ms before the round, pinned, same host
    if (std::isnan(v)) {
      rows.push_back({"colour onto depth, occlusion filter, one thread", "not measured: " + r.why(G1, name),
                      "", "", ">= 3 x faster than 1.30 ms", "n/a"});
    } else {
      // In this row the floor column holds the earlier time and the ratio column a speed-up, so
      // here larger is better: 0.52 ms gives 2.50 and misses the 3.
      const double up = before / v;
      rows.push_back({"colour onto depth, occlusion filter, 480x640, one thread", fmtMs(v),
                      "1.30 ms (before)", fmt("%.2f x faster", up), ">= 3 x faster",
                      up >= 3 ? "yes" : fmt("NO (%.2f x)", up)});
    }
  }
  // Multi-threaded passes: wall time and the CPU time of all threads.
  for (const auto& [file, name, label] :
       {std::tuple<std::string, std::string, std::string>{
            G, "BM_mapDepthFrameToRGBSpace_/colourCols:480/filter:1/process_time/real_time",
            "colour onto depth, helpers: wall / CPU of all threads"},
        {G, "BM_mapRGBFrameToDepthIRSpace/colourCols:480/process_time/real_time",
         "depth and IR onto colour, helpers: wall / CPU of all threads"},
        {T, "BM_RunFilterTimeFilter/process_time/real_time",
         "Filter0301 Run, own workers: wall / CPU of all threads"},
        {T, "BM_RunFilterTimeFilterOneThread/process_time/real_time",
         "Filter0301 Run, one thread: wall / CPU"},
        {T, "BM_ComputePointCloudStep1/process_time/real_time",
         "point cloud, own workers: wall / CPU of all threads"}}) {
    // Wall and CPU time come from the same record. CPU time above wall time shows that several
    // threads worked at once.
    const double wall = r.ms(file, name), cpuT = r.cpuMs(file, name);
    // These rows carry no verdict, so a missing benchmark leaves its row out instead of showing
    // "n/a".
    if (std::isnan(wall)) continue;
    rows.push_back({label, fmtMs(wall) + " / " + fmtMs(cpuT), "", "", "no spinning pool; CPU stated", "-"});
  }
  // Every colour size and codec at 30 fps.
  for (int h264 = 0; h264 < 2; ++h264) {
    for (int res = 0; res < 3; ++res) {
      const std::string name = pacedAt(res, h264);
      const std::string what = std::string(kSize[res]) + (h264 ? " H.264" : " MJPEG");
      const double cpuF = r.counter(E, name, "cpu_ms_per_frame");
      if (std::isnan(cpuF)) {
        rows.push_back({"pipeline at " + what, "not measured: " + r.why(E, name), "", "", "stated", "n/a"});
        continue;
      }
      // Both floors were timed by the same benchmark run after its engine had stopped, so they
      // belong to the same host state and the same picture size as the measure.
      const double dec = r.counter(E, name, "floor_decode_ms"), mem = r.counter(E, name, "floor_memcpy_ms");
      const double p50 = r.counter(E, name, "latency_p50_ms"), p99 = r.counter(E, name, "latency_p99_ms");
      const double colourStage = r.counter(E, name, "cpu_ms_colour");
      const double cpuFloor = dec + mem, q = cpuF / cpuFloor;
      if (!h264) {
        // The smaller sizes get the same rows with "stated" as the target and "-" as the verdict.
        const bool judged = res == 0;  // the targets are for 1920x1080
        rows.push_back(
            {"pipeline CPU per composite frame, " + what + " (floor: bare decode + memcpy)",
             fmtMs(cpuF) + fmt(" (helpers %s)", fmtMs(r.counter(E, name, "cpu_ms_helper_threads")).c_str()),
             fmtMs(cpuFloor), fmt("%.2f", q), judged ? "<= 1.5 x floor" : "stated",
             judged ? (q <= 1.5 ? "yes" : over(q, 1.5)) : "-"});
        // The limits move with the decode floor: a bare decode of 4 ms allows 7 ms at p50 and 10
        // ms at p99. Both must hold.
        rows.push_back({"latency p50 / p99, " + what, fmtMs(p50) + " / " + fmtMs(p99), fmtMs(dec), "",
                        judged ? "<= decode + 3 / + 6 ms" : "stated",
                        judged ? (p50 <= dec + 3 && p99 <= dec + 6 ? "yes" : "NO") : "-"});
      } else {
        // For H.264 only the CPU time of the colour thread is judged, against the bare decode
        // without the memcpy floor used for MJPEG.
        const double qc = colourStage / dec;
        rows.push_back({"colour stage CPU per frame, " + what + " (floor: FFmpeg bare decode)",
                        fmtMs(colourStage), fmtMs(dec), fmt("%.2f", qc), "<= 1.3 x floor",
                        qc <= 1.3 ? "yes" : over(qc, 1.3)});
        // The same stage on one core, on the same access units as its floor, and the
        // least it can take with swscale's conversion: the bare decode and the conversion alone.
        const std::string H = "colour-h264", at = "/res:" + std::to_string(res);
        const double one = r.ms(H, "BM_H264ColourStage" + at + "/iterations:120");
        const double bare = r.ms(H, "BM_H264BareDecode" + at + "/iterations:120");
        const double conv = r.ms(H, "BM_H264Convert" + at);
        // The conversion time is not required: without it the sum in the value cell prints as "-"
        // and the ratio is still judged.
        if (!std::isnan(one) && !std::isnan(bare)) {
          const double q1 = one / bare;
          rows.push_back({"colour stage, one core, " + what + " (floor: bare decode of the same units)",
                          fmtMs(one) + fmt(" (decode + conversion alone: %s)", fmtMs(bare + conv).c_str()),
                          fmtMs(bare), fmt("%.2f", q1), "<= 1.3 x floor", q1 <= 1.3 ? "yes" : over(q1, 1.3)});
        }
      }
    }
  }
  // Pinned to few cores, 3,000 frames.
  for (const auto& [file, res, cores] : {std::tuple<std::string, int, int>{"pipeline-2cores", 2, 2},
                                         {"pipeline-2cores", 1, 2},
                                         {"pipeline-4cores", 0, 4}}) {
    // The benchmark name is the one used for the unpinned runs; the file alone tells the core
    // count.
    const std::string name = pacedAt(res, 0);
    const double frames = r.counter(file, name, "frames"), dropped = r.counter(file, name, "dropped");
    const std::string label = std::to_string(cores) + " cores (taskset), 30 fps, " + kSize[res] + " MJPEG";
    if (std::isnan(frames)) {
      rows.push_back(
          {label, "not measured: " + r.why(file, name), "", "", "no frame dropped over 3,000", "n/a"});
      continue;
    }
    // BM_Pipeline_Paced30fps measures 450 frames unless TARNEL_BENCH_PACED_FRAMES says otherwise,
    // so a default run gives "n/a". The length is tested before the drops, so a short run gets no
    // verdict either way.
    const bool enough = frames >= 3000;
    rows.push_back({label,
                    fmt("%.0f of %.0f frames dropped", dropped, frames) +
                        fmt(", CPU %s a frame", fmtMs(r.counter(file, name, "cpu_ms_per_frame")).c_str()) +
                        fmt(", p99 %s", fmtMs(r.counter(file, name, "latency_p99_ms")).c_str()),
                    "", "", "no frame dropped over 3,000",
                    !enough        ? "n/a (fewer than 3,000 frames)"
                    : dropped == 0 ? "yes"
                                   : "NO"});
  }
  // Heap of the library while streaming at 30 fps, per colour size; under the
  // flood (the queues at their bounds) and its growth over 10,000 delivered frames.
  for (int res = 0; res < 3; ++res) {
    const std::string name = pacedAt(res, 0);
    const double peak = r.counter(E, name, "library_heap_peak_mb");
    // 640x360 and 1920x1080 have limits; NAN marks 1280x720 as reported without one. A peak of 40
    // MB at 640x360 gives "NO (+25%)".
    const double limit = res == 2 ? 32.0 : res == 0 ? 100.0 : NAN;
    const std::string target = std::isnan(limit) ? "stated" : fmt("<= %.0f MB", limit);
    if (std::isnan(peak)) {
      rows.push_back({std::string("library heap peak, ") + kSize[res], "not measured: " + r.why(E, name), "",
                      "", target, "n/a"});
      continue;
    }
    // The three parts add up to the peak, apart from rounding, because the benchmark derives the
    // last one by subtracting the other two.
    rows.push_back(
        {std::string("library heap peak streaming at 30 fps, ") + kSize[res],
         fmt("%.1f MB: queued frames %.1f, spare frames %.1f, tables and work buffers %.1f", peak,
             r.counter(E, name, "library_peak_queued_mb"), r.counter(E, name, "library_peak_spare_mb"),
             r.counter(E, name, "library_peak_rest_mb")),
         "", "", target,
         std::isnan(limit) ? "-"
         : peak <= limit   ? "yes"
                           : over(peak, limit)});
  }
  for (int res = 0; res < 3; ++res) {
    const std::string name = floodAt(res);
    const double peak = r.counter(E, name, "library_heap_peak_mb");
    if (std::isnan(peak)) continue;
    // n counts the frames delivered after the warm-up. The benchmark stops after 300 seconds at
    // the latest, so a slow run can end below 10,000 and is then marked "n/a", whatever its
    // growth.
    const double g = r.counter(E, name, "heap_floor_growth_mb"), n = r.counter(E, name, "frames_delivered");
    rows.push_back(
        {std::string("library heap under the flood, ") + kSize[res] + fmt(", %.0f frames delivered", n),
         fmt("peak %.1f MB (queued %.1f, spare %.1f)", peak, r.counter(E, name, "library_peak_queued_mb"),
             r.counter(E, name, "library_peak_spare_mb")) +
             fmt(", growth %+.1f MB", g),
         "", "", "no growth (<= 4 MB) over 10,000",
         n < 10000  ? "n/a (fewer than 10,000 frames)"
         : g <= 4.0 ? "yes"
                    : "NO"});
  }

  // The table.
  const Row head{"Measure", "Value", "Floor", "Ratio", "Target", "Met"};
  // Widest cell of each column, in bytes. All rows and the head must be measured before the first
  // line is printed.
  size_t w[6] = {0, 0, 0, 0, 0, 0};
  auto cells = [](const Row& x) {
    return std::vector<std::string>{x.measure, x.value, x.floor, x.ratio, x.target, x.met};
  };
  for (const Row& x : rows) {
    const auto c = cells(x);
    for (int i = 0; i < 6; ++i) w[i] = std::max(w[i], c[i].size());
  }
  for (int i = 0; i < 6; ++i) w[i] = std::max(w[i], cells(head)[i].size());
  auto print = [&](const Row& x) {
    const auto c = cells(x);
    std::printf("|");
    // The * takes the column width from the argument list as an int, so the size_t is cast; the
    // minus sign aligns to the left.
    for (int i = 0; i < 6; ++i) std::printf(" %-*s |", static_cast<int>(w[i]), c[i].c_str());
    std::printf("\n");
  };
  print(head);
  std::printf("|");
  // Two more dashes than the width cover the space print() puts on each side of a cell.
  for (int i = 0; i < 6; ++i) std::printf("%s|", std::string(w[i] + 2, '-').c_str());
  std::printf("\n");
  for (const Row& x : rows) print(x);

  // Information beside the table.
  std::printf("\n");
  const double fps = r.counter(E, flood, "delivered_per_s");
  if (!std::isnan(fps))
    std::printf("  frames delivered per second, fed as fast as accepted: %.0f /s (camera served %.0f /s)\n",
                fps, r.counter(E, flood, "served_per_s"));
  // Without this counter the paced run is missing, and all the lines of this block would be
  // dashes.
  if (!std::isnan(cpu)) {
    std::printf("  latency max at 30 fps: %s over %.0f frames\n",
                fmtMs(r.counter(E, paced, "latency_max_ms")).c_str(), r.counter(E, paced, "latency_samples"));
    std::printf(
        "  CPU per composite frame at 30 fps: engine threads %s, helper threads (the registration's, any "
        "others) %s\n",
        fmtMs(r.counter(E, paced, "cpu_ms_engine_threads")).c_str(),
        fmtMs(r.counter(E, paced, "cpu_ms_helper_threads")).c_str());
    std::printf("  CPU per composite frame by engine thread at 30 fps:");
    // Each name is appended to "cpu_ms_" and must match an entry of kThreadNames in
    // PipelineBench.cpp; the order here is free.
    for (const char* t : {"capture", "depth_ir", "colour", "mapping", "callback"})
      std::printf(" %s %s;", t, fmtMs(r.counter(E, paced, std::string("cpu_ms_") + t)).c_str());
    std::printf("\n  camera side (virtual camera, taken out of the capture thread): %s\n",
                fmtMs(r.counter(E, paced, "camera_cpu_ms_per_frame")).c_str());
    std::printf(
        "  frames allocated per composite frame at 30 fps (all stages): %.3f; page faults per frame: %.3f\n",
        r.counter(E, paced, "frames_allocated_per_frame"), r.counter(E, paced, "minor_faults_per_frame"));
  }
  std::printf(
      "  whole depth/IR stage (decode, PreProcDepth, turn, output frame, registration ahead): %s warm, %s "
      "cold caches\n",
      fmtMs(r.ms(P, "BM_DepthIrStage/0/process_time")).c_str(),
      fmtMs(r.ms(P, "BM_DepthIrStage/1/process_time")).c_str());
  std::printf("  colour stage with cold caches: %s; mapping stage with cold caches: %s\n",
              fmtMs(r.ms(P, "BM_ColourStage/1/process_time")).c_str(),
              fmtMs(r.ms(P, "BM_MappingStage/1/process_time")).c_str());
  // Wall time against the CPU time of all the process's threads, for every
  // stage benchmark that may use helper threads.
  for (const char* name : {"BM_DepthIrStage/0/process_time", "BM_ColourStage/0/process_time",
                           "BM_MappingStage/0/process_time"}) {
    const double cpuMs = r.cpuMs(P, name);
    if (!std::isnan(cpuMs))
      std::printf("  %s: wall %s, CPU time of all threads %s\n", name, fmtMs(r.ms(P, name)).c_str(),
                  fmtMs(cpuMs).c_str());
  }
  // From here on the ratios come from separate benchmark programs' files. Each line is printed
  // only when both of its times exist, so no ratio is formed from a missing one.
  const double d = r.ms("depth", "BM_DecodeAndTurn"), dm = r.ms("depth", "BM_Memcpy921600");
  if (!std::isnan(d) && !std::isnan(dm))
    std::printf("  depth_decode_bench: decode+turn %s / memcpy %s = %.2f\n", fmtMs(d).c_str(),
                fmtMs(dm).c_str(), d / dm);
  const double c = r.ms("colour", "BM_ColourStage/process_time"), cf = r.ms("colour", "BM_BareTurboDecode");
  if (!std::isnan(c) && !std::isnan(cf))
    std::printf("  colour_bench (its own picture): stage %s / bare decode %s = %.2f\n", fmtMs(c).c_str(),
                fmtMs(cf).c_str(), c / cf);
  const double reg =
      r.ms("registration", "BM_mapRGBFrameToDepthIRSpace/colourCols:480/process_time/real_time");
  if (!std::isnan(reg))
    std::printf("  registration bench: mapRGBFrameToDepthIRSpace 480x640 %s\n", fmtMs(reg).c_str());
  std::printf("\nJSON and console output: %s\n", dir.c_str());
  // The exit status tells nothing about the targets: a table with missed or unmeasured rows ends
  // with 0 too.
  return 0;
}
