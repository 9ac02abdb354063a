#include "learn/learn.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <unordered_map>

#include "records/json_fields.hpp"

namespace inkhaven::learn {
namespace {

using records::Anchors;
using records::Curve;

// One key of one unit of one job.
struct sample {
  int key;    // key index from 0
  int dem;    // DEM value of the key
  int final;  // the operator's final opening
  int sent;   // the opening that was sent
};

double Clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

constexpr int kTableSize = records::kMaxKey + 1;

// A DEM value as an index of the tables below: every value below 0 reads as
// 0 and every value above 99 as 99, as the curve and the weights treat them.
size_t TableIndex(int dem) { return static_cast<size_t>(std::clamp(dem, 0, records::kMaxKey)); }

// A curve's Value at every DEM value, looked up instead of interpolated per sample.
struct curveTable {
  std::array<double, kTableSize> value{};
  explicit curveTable(const Curve& c) {
    for (int d = 0; d < kTableSize; ++d) value[static_cast<size_t>(d)] = c.Value(d);
  }
  double operator()(int dem) const { return value[TableIndex(dem)]; }
};

// The nonzero basis weights of a DEM value: at most two neighbouring anchors.
struct weightPair {
  size_t high = 0;   // the anchor of the upper weight
  double upper = 0;  // weight of anchor `high`; 0 for DEM values up to 0
  double lower = 0;  // weight of anchor high - 1; 0 when there is none
};

const std::array<weightPair, kTableSize>& WeightTable() {
  static const std::array<weightPair, kTableSize> table = [] {
    std::array<weightPair, kTableSize> t{};
    for (int d = 1; d < kTableSize; ++d) {
      auto w = detail::basisWeights(d);
      weightPair& p = t[static_cast<size_t>(d)];
      while (w[p.high] == 0) ++p.high;  // the first nonzero weight
      if (p.high + 1 < w.size() && w[p.high + 1] != 0) ++p.high;
      p.upper = w[p.high];
      p.lower = p.high > 0 ? w[p.high - 1] : 0;
    }
    return t;
  }();
  return table;
}

// The samples of one colour as counts. Every sum of the fit is taken from
// the counts, so that a history of years is one increment per key and the
// sums do not depend on the order of the jobs. DEM values are kept as the
// fit reads them: 1..99 (above 99 reads as 99), 0, and one slot for values
// below 0, which read as 0 but are not 0 for the per-key offsets. Finals of
// 0..99 are counted; a final below 0 (no press reports one) is kept whole.
constexpr size_t kBelowZero = kTableSize;  // the DEM slot of values below 0
constexpr size_t kDemSlots = kTableSize + 1;
constexpr size_t kFinals = kTableSize;

struct tally {
  int jobs = 0;  // unit plans that gave samples
  int64_t samples = 0;
  int64_t edit = 0;                  // sum of final - sent
  int64_t absEdit = 0;              // sum of |final - sent|
  int64_t edited = 0;                // samples with final != sent
  std::vector<int64_t> keySamples;  // samples per key index
  std::vector<uint32_t> cells;       // [key][DEM slot][final]
  std::vector<sample> odd;

  static size_t Slot(int dem) { return dem < 0 ? kBelowZero : TableIndex(dem); }

  // Adds the sample (sign 1) or takes back one added before (sign -1).
  void Count(const sample& s, int sign) {
    samples += sign;
    edit += sign * (static_cast<int64_t>(s.final) - s.sent);
    absEdit += sign * std::abs(static_cast<int64_t>(s.final) - s.sent);
    edited += s.final != s.sent ? sign : 0;
    const size_t key = static_cast<size_t>(s.key);
    if (key >= keySamples.size()) {
      keySamples.resize(key + 1, 0);
      cells.resize(keySamples.size() * kDemSlots * kFinals, 0);
    }
    keySamples[key] += sign;
    if (s.final < 0) {
      if (sign > 0) {
        odd.push_back(s);
      } else {
        auto it = std::find_if(odd.begin(), odd.end(), [&s](const sample& o) {
          return o.key == s.key && o.dem == s.dem && o.final == s.final && o.sent == s.sent;
        });
        if (it != odd.end()) odd.erase(it);
      }
      return;
    }
    cells[(key * kDemSlots + Slot(s.dem)) * kFinals + static_cast<size_t>(s.final)] += static_cast<uint32_t>(sign);
  }

  // The highest key index with samples, -1 when there are none.
  int MaxKey() const {
    for (size_t k = keySamples.size(); k > 0; --k) {
      if (keySamples[k - 1] != 0) return static_cast<int>(k - 1);
    }
    return -1;
  }

  // fn(key, dem, final, count) for every counted value, with `dem` a DEM
  // value of the slot (-1 for the slot below 0).
  template <typename Fn>
  void ForEach(Fn&& fn) const {
    for (size_t k = 0; k < keySamples.size(); ++k) {
      if (keySamples[k] == 0) continue;
      for (size_t d = 0; d < kDemSlots; ++d) {
        const uint32_t* row = &cells[(k * kDemSlots + d) * kFinals];
        const int dem = d == kBelowZero ? -1 : static_cast<int>(d);
        for (size_t f = 0; f < kFinals; ++f) {
          if (row[f] != 0) fn(static_cast<int>(k), dem, static_cast<int>(f), static_cast<double>(row[f]));
        }
      }
    }
    for (const auto& s : odd) fn(s.key, s.dem, s.final, 1.0);
  }
};

using Tallies = std::map<std::string, tally>;

ColourModel fitColour(const std::string& colour, const Curve& base, const tally& t, const Options& options) {
  ColourModel m;
  m.Colour = colour;
  m.Jobs = t.jobs;
  m.Samples = static_cast<int>(t.samples);
  m.Base = base;
  m.Learned = base;
  if (t.samples == 0) return m;
  m.KeyOffsets.assign(static_cast<size_t>(t.MaxKey()) + 1, 0.0);

  // Least squares of the curve to the finals, with a ridge prior towards the
  // base. A DEM value touches only its two anchors.
  std::array<std::array<double, 7>, 6> a{};
  for (size_t j = 0; j < 6; ++j) {
    a[j][j] += options.CurvePrior;
    a[j][6] += options.CurvePrior * base[j];
  }
  std::array<double, kTableSize> count_at{};  // samples per DEM value 1..99
  std::array<double, kTableSize> final_at{};  // their sum of finals
  t.ForEach([&](int, int dem, int final, double n) {
    if (dem <= 0) return;  // no weight at all
    count_at[TableIndex(dem)] += n;
    final_at[TableIndex(dem)] += n * final;
  });
  const auto& weights = WeightTable();
  for (size_t d = 1; d < kTableSize; ++d) {
    if (count_at[d] == 0) continue;
    const weightPair& w = weights[d];
    const size_t k = w.high;
    const double n = count_at[d], f = final_at[d];
    if (w.lower != 0) {
      a[k - 1][k - 1] += n * (w.lower * w.lower);
      a[k - 1][k] += n * (w.lower * w.upper);
      a[k - 1][6] += w.lower * f;
      a[k][k - 1] += n * (w.upper * w.lower);
    }
    a[k][k] += n * (w.upper * w.upper);
    a[k][6] += w.upper * f;
  }
  if (auto x = detail::solve(a)) {
    double floor = 0;
    for (size_t j = 0; j < 6; ++j) {
      floor = std::max(floor, Clamp((*x)[j], 0, records::kMaxKey));  // never falling
      m.Learned[j] = floor;
    }
  }

  const curveTable learned(m.Learned);
  std::vector<double> sum(m.KeyOffsets.size(), 0.0);
  std::vector<double> count(m.KeyOffsets.size(), 0.0);
  t.ForEach([&](int key, int dem, int final, double n) {
    if (dem == 0) return;
    sum[static_cast<size_t>(key)] += n * (final - learned(dem));
    count[static_cast<size_t>(key)] += n;
  });
  for (size_t j = 0; j < m.KeyOffsets.size(); ++j) {
    double den = count[j] + options.KeyPrior;
    double offset = den == 0 ? 0 : sum[j] / den;  // no samples and no shrinkage: no offset
    m.KeyOffsets[j] = Clamp(offset, -options.MaxKeyOffset, options.MaxKeyOffset);
  }

  // The model's prediction (ColourModel::predict) over the tables.
  const curveTable baseValue(base);
  auto predict = [&](int key, int dem) {
    double v = learned(dem);
    if (key >= 0 && static_cast<size_t>(key) < m.KeyOffsets.size() && dem > 0)
      v += m.KeyOffsets[static_cast<size_t>(key)];
    return Clamp(v, 0, records::kMaxKey);
  };
  double abs_err = 0, base_err = 0;
  t.ForEach([&](int key, int dem, int final, double n) {
    abs_err += n * std::fabs(predict(key, dem) - final);
    base_err += n * std::fabs(baseValue(dem) - final);
  });
  const double samples = static_cast<double>(t.samples);
  m.MeanAbsEdit = static_cast<double>(t.absEdit) / samples;
  m.MeanEdit = static_cast<double>(t.edit) / samples;
  m.EditedShare = static_cast<double>(t.edited) / samples;
  m.MeanAbsError = abs_err / samples;
  m.BaseAbsError = base_err / samples;
  m.Active = t.jobs >= options.MinJobs;
  return m;
}

}  // namespace

Options DefaultOptions() { return Options{}; }

namespace detail {

std::array<double, 6> basisWeights(int dem) {
  std::array<double, 6> w{};
  if (dem <= 0) return w;
  int d = std::min(dem, records::kMaxKey);
  size_t k = 0;
  while (Anchors[k] < d) ++k;  // d <= 99 = last anchor, so this stops
  int p = k == 0 ? 0 : Anchors[k - 1];
  w[k] = static_cast<double>(d - p) / static_cast<double>(Anchors[k] - p);
  if (k > 0) w[k - 1] = 1 - w[k];
  return w;
}

std::optional<std::array<double, 6>> solve(std::array<std::array<double, 7>, 6> a) {
  for (size_t i = 0; i < 6; ++i) {
    size_t r = i;
    for (size_t j = i + 1; j < 6; ++j) {
      if (std::fabs(a[j][i]) > std::fabs(a[r][i])) r = j;
    }
    if (!(std::fabs(a[r][i]) >= 1e-12)) return std::nullopt;
    std::swap(a[i], a[r]);
    for (size_t j = 0; j < 6; ++j) {
      if (j == i) continue;
      double f = a[j][i] / a[i][i];
      for (size_t k = i; k < 7; ++k) a[j][k] -= f * a[i][k];
    }
  }
  std::array<double, 6> x{};
  for (size_t i = 0; i < 6; ++i) x[i] = a[i][6] / a[i][i];
  return x;
}

}  // namespace detail

double ColourModel::predict(int key, int dem) const {
  double v = Learned.Value(dem);
  if (key >= 0 && static_cast<size_t>(key) < KeyOffsets.size() && dem > 0) v += KeyOffsets[static_cast<size_t>(key)];
  return Clamp(v, 0, records::kMaxKey);
}

std::optional<double> Model::Predict(const std::string& colour, int key, int dem) const {
  auto it = Colours.find(colour);
  if (it == Colours.end() || !it->second.Active) return std::nullopt;
  return it->second.predict(key, dem);
}

bool Usable(const jobs::Job& job) {
  if (job.Simulation || !job.Final || !job.SentAt || !job.ClosedAt) return false;
  if (job.Status != records::SendStatus::Sent && job.Status != records::SendStatus::Mismatch) return false;
  return job.ClosedAt->at - job.SentAt->at >= std::chrono::seconds(180);
}

namespace {

const jobs::Job& Deref(const jobs::Job& job) { return job; }
const jobs::Job& Deref(const std::shared_ptr<const jobs::Job>& job) { return *job; }

// Adds the job's samples to the tallies of their colours (sign 1), or takes
// them back (sign -1). True when the job gave samples.
bool CountJob(const jobs::Job& job, int sign, Tallies& tallies) {
  if (!Usable(job)) return false;
  const auto& finals = job.Final->Keys;
  bool used = false;
  for (const auto& plan : job.Units) {
    if (plan.Unit < 1 || static_cast<size_t>(plan.Unit) > finals.size() || plan.Colour.empty()) continue;
    const auto& final_row = finals[static_cast<size_t>(plan.Unit - 1)];
    const size_t n = std::min({plan.DEM.size(), final_row.size(), plan.Sent.size()});
    tally* colour = nullptr;
    for (size_t i = 0; i < n; ++i) {
      if (final_row[i] >= 100) continue;
      if (colour == nullptr) colour = &tallies[plan.Colour];
      colour->Count(sample{static_cast<int>(i), plan.DEM[i], final_row[i], plan.Sent[i]}, sign);
    }
    if (colour != nullptr) {
      colour->jobs += sign;
      used = true;
    }
  }
  return used;
}

Model FitTallies(const Tallies& tallies, JobList used, const records::Curves& base, const Options& options) {
  Model model;
  model.Options = options;
  model.JobsUsed = std::move(used);
  static const tally kNone;
  for (const auto& [colour, curve] : base) {  // ascending colour names
    auto t = tallies.find(colour);
    model.Colours[colour] = fitColour(colour, curve, t == tallies.end() ? kNone : t->second, options);
  }
  return model;
}

template <typename Jobs>
Model FitJobs(const Jobs& jobs, const records::Curves& base, const Options& options) {
  Tallies tallies;
  std::vector<std::string> used;
  for (const auto& entry : jobs) {
    const jobs::Job& job = Deref(entry);
    if (CountJob(job, 1, tallies)) used.push_back(job.ID);
  }
  return FitTallies(tallies, JobList(used), base, options);
}

}  // namespace

Model Fit(const std::vector<jobs::Job>& jobs, const records::Curves& base, const Options& options) {
  return FitJobs(jobs, base, options);
}

Model Fit(const std::vector<std::shared_ptr<const jobs::Job>>& jobs, const records::Curves& base,
          const Options& options) {
  return FitJobs(jobs, base, options);
}

struct Fitter::state {
  struct held {
    std::shared_ptr<const jobs::Job> job;  // kept so that its address names no other job
    bool used = false;
    uint64_t mark = 0;
  };
  Tallies tallies;
  // Fed with lists: every summary of the last list.
  std::unordered_map<const jobs::Job*, held> jobs;
  uint64_t mark = 0;
  // Fed from a store: the listing the tallies stand for (0: none yet).
  bool fromStore = false;
  uint64_t listing = 0;
  JobList used;

  // The tallies start again when the other kind of feed takes over.
  void feedFromStore(bool store) {
    if (fromStore == store) return;
    fromStore = store;
    tallies.clear();
    jobs.clear();
    listing = 0;
    used = JobList();
  }
};

Fitter::Fitter() : state_(std::make_unique<state>()) {}
Fitter::~Fitter() = default;

Model Fitter::Fit(const std::vector<std::shared_ptr<const jobs::Job>>& jobs, const records::Curves& base,
                  const Options& options) {
  state& s = *state_;
  s.feedFromStore(false);
  const uint64_t mark = ++s.mark;
  std::vector<std::string> used;
  for (const auto& job : jobs) {
    auto [it, added] = s.jobs.try_emplace(job.get());
    if (added) {
      it->second.job = job;
      it->second.used = CountJob(*job, 1, s.tallies);
    }
    if (it->second.mark == mark) continue;  // the same summary twice: counted once
    it->second.mark = mark;
    if (it->second.used) used.push_back(job->ID);
  }
  for (auto it = s.jobs.begin(); it != s.jobs.end();) {
    if (it->second.mark == mark) {
      ++it;
      continue;
    }
    CountJob(*it->second.job, -1, s.tallies);
    it = s.jobs.erase(it);
  }
  return FitTallies(s.tallies, JobList(used), base, options);
}

Result<Model> Fitter::Fit(const jobs::Store& store, const records::Curves& base, const Options& options) {
  state& s = *state_;
  s.feedFromStore(true);
  INK_ASSIGN_OR_RETURN(jobs::SummaryChanges changes, store.SummaryChangesSince(s.listing));
  if (changes.Everything) {
    s.tallies.clear();
    std::vector<std::shared_ptr<const jobs::Job>> used;
    for (const auto& job : changes.Come) {
      if (CountJob(*job, 1, s.tallies)) used.push_back(job);
    }
    s.used = JobList(used);
  } else {
    // A job gives the same samples every time, so taking them back is exact.
    for (const auto& job : changes.Gone) {
      if (CountJob(*job, -1, s.tallies)) s.used.Remove(job.get());
    }
    for (const auto& job : changes.Come) {
      if (CountJob(*job, 1, s.tallies)) s.used.InsertNewestFirst(job);
    }
  }
  s.listing = changes.Listing;
  return FitTallies(s.tallies, s.used, base, options);
}

// --- JobList ---

JobList::node::~node() {
  // A long tail goes one entry at a time, not by recursion.
  link n = std::move(next);
  while (n && n.use_count() == 1) n = std::move(n->next);
}

JobList::JobList(std::initializer_list<std::string> ids) : JobList(std::vector<std::string>(ids)) {}

JobList::JobList(const std::vector<std::string>& ids) : size_(ids.size()) {
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) head_ = std::make_shared<const node>(*it, nullptr, head_);
}

JobList::JobList(const std::vector<std::shared_ptr<const jobs::Job>>& jobs) : size_(jobs.size()) {
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
    head_ = std::make_shared<const node>((*it)->ID, *it, head_);
  }
}

JobList::~JobList() = default;

JobList::const_iterator JobList::begin() const { return const_iterator(head_.get()); }
JobList::const_iterator JobList::end() const { return const_iterator(); }

std::vector<std::string> JobList::ToVector() const { return std::vector<std::string>(begin(), end()); }

void JobList::relink(const node* at, link rest) {
  std::vector<const node*> before;
  for (const node* n = head_.get(); n != at; n = n->next.get()) before.push_back(n);
  for (auto it = before.rbegin(); it != before.rend(); ++it) {
    rest = std::make_shared<const node>((*it)->id, (*it)->job, std::move(rest));
  }
  head_ = std::move(rest);
}

void JobList::InsertNewestFirst(const std::shared_ptr<const jobs::Job>& job) {
  const link* at = &head_;
  while (*at && (*at)->job && jobs::NewestFirst(*(*at)->job, *job)) at = &(*at)->next;
  const node* stop = at->get();
  relink(stop, std::make_shared<const node>(job->ID, job, *at));
  ++size_;
}

bool JobList::Remove(const jobs::Job* job) {
  const node* n = head_.get();
  while (n && n->job.get() != job) n = n->next.get();
  if (!n) return false;
  relink(n, n->next);
  --size_;
  return true;
}

bool operator==(const JobList& a, const JobList& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const JobList& a, const std::vector<std::string>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void PrintTo(const JobList& list, std::ostream* os) {
  *os << "[";
  bool first = true;
  for (const auto& id : list) {
    *os << (first ? "\"" : ", \"") << id << "\"";
    first = false;
  }
  *os << "]";
}

Json ToJson(const Options& o) {
  Json j = Json::object();
  j["MinJobs"] = o.MinJobs;
  j["CurvePrior"] = common::JsonNumber(o.CurvePrior);
  j["KeyPrior"] = common::JsonNumber(o.KeyPrior);
  j["MaxKeyOffset"] = common::JsonNumber(o.MaxKeyOffset);
  return j;
}

Json ToJson(const ColourModel& m) {
  Json j = Json::object();
  j["colour"] = m.Colour;
  j["jobs"] = m.Jobs;
  j["samples"] = m.Samples;
  j["active"] = m.Active;
  j["base"] = records::ToJson(m.Base);
  j["learned"] = records::ToJson(m.Learned);
  j["keyOffsets"] = records::NumberList(m.KeyOffsets);
  j["meanAbsEdit"] = common::JsonNumber(m.MeanAbsEdit);
  j["meanEdit"] = common::JsonNumber(m.MeanEdit);
  j["editedShare"] = common::JsonNumber(m.EditedShare);
  j["meanAbsError"] = common::JsonNumber(m.MeanAbsError);
  j["baseAbsError"] = common::JsonNumber(m.BaseAbsError);
  return j;
}

Json ToJson(const Model& m) {
  Json j = Json::object();
  j["options"] = ToJson(m.Options);
  Json colours = Json::object();
  for (const auto& [colour, cm] : m.Colours) colours[colour] = ToJson(cm);
  j["colours"] = std::move(colours);
  Json used = Json::array();  // [] when empty
  for (const auto& id : m.JobsUsed) used.push_back(id);
  j["jobsUsed"] = std::move(used);
  return j;
}

}  // namespace inkhaven::learn
