#include "learn/learn.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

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

constexpr int kTableSize = records::MaxKey + 1;

// A DEM value as an index of the tables below: every value below 0 reads as
// 0 and every value above 99 as 99, as the curve and the weights treat them.
size_t TableIndex(int dem) { return static_cast<size_t>(std::clamp(dem, 0, records::MaxKey)); }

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
  size_t high = 0;      // the anchor of the upper weight
  double upper = 0;     // weight of anchor `high`; 0 for DEM values up to 0
  double lower = 0;     // weight of anchor high - 1; 0 when there is none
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

ColourModel fitColour(const std::string& colour, const Curve& base, const std::vector<sample>& samples, int jobs,
                      const Options& options) {
  ColourModel m;
  m.Colour = colour;
  m.Jobs = jobs;
  m.Samples = static_cast<int>(samples.size());
  m.Base = base;
  m.Learned = base;
  if (samples.empty()) return m;
  int max_key = 0;
  for (const auto& s : samples) max_key = std::max(max_key, s.key);
  m.KeyOffsets.assign(static_cast<size_t>(max_key) + 1, 0.0);

  // Least squares of the curve to the finals, with a ridge prior towards the
  // base. Each sample touches only its two anchors; the sums run in sample
  // order, as a sweep over all six anchors would add them.
  std::array<std::array<double, 7>, 6> a{};
  for (size_t j = 0; j < 6; ++j) {
    a[j][j] += options.CurvePrior;
    a[j][6] += options.CurvePrior * base[j];
  }
  const auto& weights = WeightTable();
  for (const auto& s : samples) {
    if (s.dem <= 0) continue;  // no weight at all
    const weightPair& w = weights[TableIndex(s.dem)];
    const size_t k = w.high;
    if (w.lower != 0) {
      a[k - 1][k - 1] += w.lower * w.lower;
      a[k - 1][k] += w.lower * w.upper;
      a[k - 1][6] += w.lower * s.final;
    }
    if (w.lower != 0) a[k][k - 1] += w.upper * w.lower;
    a[k][k] += w.upper * w.upper;
    a[k][6] += w.upper * s.final;
  }
  if (auto x = detail::solve(a)) {
    double floor = 0;
    for (size_t j = 0; j < 6; ++j) {
      floor = std::max(floor, Clamp((*x)[j], 0, records::MaxKey));  // never falling
      m.Learned[j] = floor;
    }
  }

  const curveTable learned(m.Learned);
  std::vector<double> sum(m.KeyOffsets.size(), 0.0);
  std::vector<double> count(m.KeyOffsets.size(), 0.0);
  for (const auto& s : samples) {
    if (s.dem == 0) continue;
    sum[static_cast<size_t>(s.key)] += s.final - learned(s.dem);
    count[static_cast<size_t>(s.key)] += 1;
  }
  for (size_t j = 0; j < m.KeyOffsets.size(); ++j) {
    double den = count[j] + options.KeyPrior;
    double offset = den == 0 ? 0 : sum[j] / den;  // no samples and no shrinkage: no offset
    m.KeyOffsets[j] = Clamp(offset, -options.MaxKeyOffset, options.MaxKeyOffset);
  }

  // The model's prediction (ColourModel::predict) over the tables.
  const curveTable baseValue(base);
  auto predict = [&](int key, int dem) {
    double v = learned(dem);
    if (key >= 0 && static_cast<size_t>(key) < m.KeyOffsets.size() && dem > 0) v += m.KeyOffsets[static_cast<size_t>(key)];
    return Clamp(v, 0, records::MaxKey);
  };
  double n = static_cast<double>(samples.size());
  double abs_edit = 0, edit = 0, edited = 0, abs_err = 0, base_err = 0;
  for (const auto& s : samples) {
    double d = s.final - s.sent;
    abs_edit += std::fabs(d);
    edit += d;
    edited += s.final != s.sent ? 1 : 0;
    abs_err += std::fabs(predict(s.key, s.dem) - s.final);
    base_err += std::fabs(baseValue(s.dem) - s.final);
  }
  m.MeanAbsEdit = abs_edit / n;
  m.MeanEdit = edit / n;
  m.EditedShare = edited / n;
  m.MeanAbsError = abs_err / n;
  m.BaseAbsError = base_err / n;
  m.Active = jobs >= options.MinJobs;
  return m;
}

}  // namespace

Options DefaultOptions() { return Options{}; }

namespace detail {

std::array<double, 6> basisWeights(int dem) {
  std::array<double, 6> w{};
  if (dem <= 0) return w;
  int d = std::min(dem, records::MaxKey);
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
  return Clamp(v, 0, records::MaxKey);
}

std::optional<double> Model::Predict(const std::string& colour, int key, int dem) const {
  auto it = Colours.find(colour);
  if (it == Colours.end() || !it->second.Active) return std::nullopt;
  return it->second.predict(key, dem);
}

bool Usable(const jobs::Job& job) {
  if (job.Simulation || !job.Final || !job.SentAt || !job.ClosedAt) return false;
  if (job.Status != "sent" && job.Status != "mismatch") return false;
  return job.ClosedAt->at - job.SentAt->at >= std::chrono::seconds(180);
}

namespace {

const jobs::Job& Deref(const jobs::Job& job) { return job; }
const jobs::Job& Deref(const std::shared_ptr<const jobs::Job>& job) { return *job; }

template <typename JobList>
Model FitJobs(const JobList& jobs, const records::Curves& base, const Options& options) {
  std::map<std::string, std::vector<sample>> samples;
  std::map<std::string, int> job_counts;
  Model model;
  model.Options = options;
  for (const auto& entry : jobs) {
    const jobs::Job& job = Deref(entry);
    if (!Usable(job)) continue;
    const auto& finals = job.Final->Keys;
    bool used = false;
    for (const auto& plan : job.Units) {
      if (plan.Unit < 1 || static_cast<size_t>(plan.Unit) > finals.size() || plan.Colour.empty()) continue;
      const auto& final_row = finals[static_cast<size_t>(plan.Unit - 1)];
      const size_t n = std::min({plan.DEM.size(), final_row.size(), plan.Sent.size()});
      std::vector<sample>* colour = nullptr;
      for (size_t i = 0; i < n; ++i) {
        if (final_row[i] >= 100) continue;
        if (colour == nullptr) colour = &samples[plan.Colour];
        colour->push_back(sample{static_cast<int>(i), plan.DEM[i], final_row[i], plan.Sent[i]});
      }
      if (colour != nullptr) {
        ++job_counts[plan.Colour];
        used = true;
      }
    }
    if (used) model.JobsUsed.push_back(job.ID);
  }
  static const std::vector<sample> kNone;
  for (const auto& [colour, curve] : base) {  // ascending colour names
    auto s = samples.find(colour);
    model.Colours[colour] = fitColour(colour, curve, s == samples.end() ? kNone : s->second, job_counts[colour], options);
  }
  return model;
}

}  // namespace

Model Fit(const std::vector<jobs::Job>& jobs, const records::Curves& base, const Options& options) {
  return FitJobs(jobs, base, options);
}

Model Fit(const std::vector<std::shared_ptr<const jobs::Job>>& jobs, const records::Curves& base,
          const Options& options) {
  return FitJobs(jobs, base, options);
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
  j["jobsUsed"] = m.JobsUsed;  // [] when empty
  return j;
}

}  // namespace inkhaven::learn
