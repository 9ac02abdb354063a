// Learning from finished jobs: per colour, a tone curve fitted to the key
// openings the operator finally printed with (pulled towards the configured
// base curve, never falling), plus a small bounded offset per key.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "jobs/store.hpp"
#include "records/curve.hpp"

namespace inkhaven::learn {

using common::Json;
using common::Result;

struct Options {
  int MinJobs = 3;          // jobs of a colour before its model is used
  double CurvePrior = 8;    // pull of each anchor towards the base curve
  double KeyPrior = 3;      // shrinkage of per-key offsets (added to the sample count)
  double MaxKeyOffset = 5;  // largest absolute per-key offset

  friend bool operator==(const Options&, const Options&) = default;
};

Options DefaultOptions();

struct ColourModel {
  std::string Colour;
  int Jobs = 0;  // unit plans of usable jobs that gave samples for this colour
  int Samples = 0;
  bool Active = false;  // used for predictions
  records::Curve Base;
  records::Curve Learned;
  std::vector<double> KeyOffsets;  // index = key index from 0
  double MeanAbsEdit = 0;          // mean |final - sent|
  double MeanEdit = 0;             // mean (final - sent)
  double EditedShare = 0;          // share of samples with final != sent
  double MeanAbsError = 0;         // mean |prediction - final|
  double BaseAbsError = 0;         // mean |base curve - final|

  // The learned curve at `dem` plus the key's offset (for dem > 0), clamped
  // to 0..99. A number, not yet a whole key opening.
  double predict(int key, int dem) const;
};

// The IDs of the jobs a model learned from. Copies share their entries, and
// a list with one job more or less shares everything behind that job, so a
// model costs the same to copy and to refit at any size of the history.
class JobList {
 public:
  JobList() = default;
  JobList(std::initializer_list<std::string> ids);
  explicit JobList(const std::vector<std::string>& ids);
  // The IDs of `jobs` in their order.
  explicit JobList(const std::vector<std::shared_ptr<const jobs::Job>>& jobs);
  ~JobList();
  JobList(const JobList&) = default;
  JobList& operator=(const JobList&) = default;
  JobList(JobList&&) noexcept = default;
  JobList& operator=(JobList&&) noexcept = default;

  class const_iterator;
  const_iterator begin() const;
  const_iterator end() const;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::vector<std::string> ToVector() const;

  // `job` put in front of the first entry that is not newer (jobs::NewestFirst).
  void InsertNewestFirst(const std::shared_ptr<const jobs::Job>& job);
  // Takes out the entry made from this very summary; false when there is none.
  bool Remove(const jobs::Job* job);

  friend bool operator==(const JobList& a, const JobList& b);
  friend bool operator==(const JobList& a, const std::vector<std::string>& b);

 private:
  struct node;
  using link = std::shared_ptr<const node>;
  // A copy of the entries before `at` joined to `rest`.
  void relink(const node* at, link rest);
  link head_;
  size_t size_ = 0;
};

struct JobList::node {
  node(std::string i, std::shared_ptr<const jobs::Job> j, link n)
      : id(std::move(i)), job(std::move(j)), next(std::move(n)) {}
  node(const node&) = delete;
  node& operator=(const node&) = delete;
  std::string id;
  std::shared_ptr<const jobs::Job> job;  // the summary it was made from, if any
  mutable link next;                     // changed only by the node's last owner, as it goes
  ~node();
};

class JobList::const_iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = std::string;
  using difference_type = std::ptrdiff_t;
  using pointer = const std::string*;
  using reference = const std::string&;
  const_iterator() = default;
  explicit const_iterator(const node* n) : n_(n) {}
  reference operator*() const { return n_->id; }
  pointer operator->() const { return &n_->id; }
  const_iterator& operator++() {
    n_ = n_->next.get();
    return *this;
  }
  const_iterator operator++(int) {
    const_iterator was = *this;
    ++*this;
    return was;
  }
  friend bool operator==(const const_iterator&, const const_iterator&) = default;

 private:
  const node* n_ = nullptr;
};

void PrintTo(const JobList& list, std::ostream* os);

struct Model {
  learn::Options Options;
  std::map<std::string, ColourModel> Colours;
  JobList JobsUsed;  // in the order of the jobs given to Fit

  // The prediction of the colour's model when it exists and is active.
  std::optional<double> Predict(const std::string& colour, int key, int dem) const;
};

// True when the job may teach: real press, closed with final settings, sent
// with status "sent" or "mismatch", and open for at least 3 minutes after sending.
bool Usable(const jobs::Job& job);

// Fits one model per colour of `base`, from the usable jobs. Never fails: a
// colour without samples keeps its base curve and is inactive.
Model Fit(const std::vector<jobs::Job>& jobs, const records::Curves& base, const Options& options);
// The same over shared records, such as the store's summaries.
Model Fit(const std::vector<std::shared_ptr<const jobs::Job>>& jobs, const records::Curves& base,
          const Options& options);

// Fit over the store's summaries, keeping the samples of the jobs it was
// given: a refit after one more job counts that job, not the whole history.
// Summaries never change, so a changed job is a new summary, counted anew,
// and one no longer listed is taken back. Given each job once, as the store
// lists them, it gives what Fit gives.
class Fitter {
 public:
  Fitter();
  ~Fitter();
  Fitter(const Fitter&) = delete;
  Fitter& operator=(const Fitter&) = delete;

  Model Fit(const std::vector<std::shared_ptr<const jobs::Job>>& jobs, const records::Curves& base,
            const Options& options);

  // The same over the store's summaries as they are now, taking only what
  // changed since the last call: one more job costs the same at any size of
  // the history. JobsUsed is newest first, as the store lists its jobs.
  Result<Model> Fit(const jobs::Store& store, const records::Curves& base, const Options& options);

 private:
  struct state;
  std::unique_ptr<state> state_;
};

Json ToJson(const Options& o);
Json ToJson(const ColourModel& m);
// {"options","colours","jobsUsed"}; jobsUsed is a list even when empty.
Json ToJson(const Model& m);

namespace detail {

// The six interpolation weights of a DEM value over the curve anchors.
std::array<double, 6> basisWeights(int dem);

// Gauss-Jordan elimination with partial pivoting of [M | b] (b in column 6).
// Nothing when a pivot is below 1e-12 (singular system).
std::optional<std::array<double, 6>> solve(std::array<std::array<double, 7>, 6> a);

}  // namespace detail

}  // namespace inkhaven::learn
