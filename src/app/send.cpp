// Sending a prepared job to the press, the switch of the active job inside
// the send, the DEM export and the roller commands with their log.
#include <future>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app.hpp"
#include "app/internal.hpp"
#include "common/ascii.hpp"
#include "common/codec.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/utf16.hpp"
#include "convert/convert.hpp"
#include "press/rules.hpp"

namespace inkhaven::app {

using internal::checkKeys;
using internal::exportDEM;
using internal::fillJob;
using internal::sendResult;

// The export note of one DEM copy: empty when there is no export folder.
namespace internal {
std::string exportDEM(const std::string& folder, const std::string& name, const std::string& bytes) {
  std::string dir = common::TrimSpace(folder);
  if (dir.empty()) return "";
  const std::filesystem::path path = common::PathFromUtf8(dir) / common::PathFromUtf8(name);
  const std::string target = common::PathUtf8(path);
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec)) || std::filesystem::is_symlink(path, ec)) {
    return "The DEM was not copied to the export folder: " + target + " already exists.";
  }
  auto written = convert::WriteNewFile(target, bytes);
  if (!written) return "The DEM could not be copied to the export folder: " + written.error().message();
  return "DEM copied to " + target;
}

Result<std::map<int, std::vector<int>>> checkKeys(const Prepared& info, const SendJobRequest& request) {
  if (request.Keys.size() != info.Units.size()) {
    return common::Failf("expected {} unit rows, got {}", info.Units.size(), request.Keys.size());
  }
  std::map<int, std::vector<int>> keys;
  for (size_t i = 0; i < info.Units.size(); ++i) {
    const auto& unit = info.Units[i];
    const auto& row = request.Keys[i];
    if (static_cast<int>(row.size()) != info.Zones) {
      return common::Failf("unit {} needs {} keys", unit.Unit, info.Zones);
    }
    for (size_t k = 0; k < row.size(); ++k) {
      if (request.Bad && request.Bad->Row == i && request.Bad->Key == k) {
        return common::Failf("unit {} key {} is {}; keys must be {}0..99", unit.Unit, k + 1, request.Bad->Text,
                             request.Bad->Fraction ? "whole numbers " : "");
      }
      if (row[k] < press::kMinKey || row[k] > press::kMaxKey) {
        return common::Failf("unit {} key {} is {}; keys must be 0..99", unit.Unit, k + 1, row[k]);
      }
    }
    keys[unit.Unit] = row;
  }
  return keys;
}

void fillJob(jobs::Job& job, const PreparedJob& p, const std::vector<std::vector<int>>& sent,
             const press::State& state) {
  const Prepared& info = p.info;
  job.Simulation = state.Simulation;
  job.Port = state.Port;
  job.FileID = info.FileID;
  job.Seed = info.Seed;
  job.Zones = info.Zones;
  job.Status = records::SendStatus::Sending;
  for (size_t i = 0; i < info.Units.size(); ++i) {
    const auto& u = info.Units[i];
    job.Units.push_back(jobs::UnitPlan{u, sent[i]});
    if (auto c = p.curves.find(u.Colour); c != p.curves.end()) job.Curves[u.Colour] = c->second;
    if (u.LearningUsed) job.LearningApplied = true;
  }
  // The record names the PPF by size and digest from the start; "stored" is
  // added only once input.ppf.gz is whole on disk, so a crash at any point
  // leaves either no reference to the copy or a complete copy.
  job.PPF = jobs::FileRef{info.PPFName, info.PPFPath, static_cast<int64_t>(p.ppf.size()), common::Sha256Hex(p.ppf), ""};
}

SendJobResult sendResult(const std::string& jobID, const press::SendOutcome& outcome, bool simulation) {
  SendJobResult result;
  result.JobID = jobID;
  result.Status = outcome.Status;
  result.Message = outcome.Message;
  result.Mismatches = outcome.Mismatches;
  result.SentKeys = outcome.SentKeys;
  result.KeptFR = outcome.SentFR;
  result.Simulation = simulation;
  result.Transmitted = outcome.Transmitted;
  return result;
}
}  // namespace internal

Result<SendJobResult> App::SendToMachine(const SendJobRequest& request) {
  INK_RETURN_IF_ERROR(tracks_.BeginSend());
  struct EndSend {
    Tracks& tracks;
    ~EndSend() { tracks.EndSend(); }
  } endSend{tracks_};
  pending_.Retry();  // records an earlier send could not save

  INK_ASSIGN_OR_RETURN(std::shared_ptr<const PreparedJob> found, prepared_.Find(request.PreparedID));
  const PreparedJob& p = *found;
  const Prepared& info = p.info;
  INK_ASSIGN_OR_RETURN(auto keys, checkKeys(info, request));

  press::State state = machine_->State();
  if (!state.Connected) return common::Failf("connect to the press first");
  if (state.RollerSwitching) {
    return common::Failf("a roller switch is still running; wait until it is finished (at most 30 s)");
  }

  Settings s = currentSettings();
  Track t = viewFor(state.Simulation);
  if (!t.store) return common::Failf("the data folder is not available");
  std::shared_ptr<jobs::Store> store = t.store;
  INK_ASSIGN_OR_RETURN(jobs::Job job, saveNewJob(*store, p, request.Keys, state));

  // The kept copy (gzip at the best level, most of a send's time) is written
  // while the keys go out. It goes through a temporary file and a rename, so
  // input.ppf.gz is either absent or complete.
  std::future<Result<jobs::FileRef>> keptPPF;
  if (s.KeepPPF) {
    keptPPF =
        std::async(std::launch::async, [store, id = job.ID, name = info.PPFName, path = info.PPFPath, kept = found] {
          return store->StoreFile(id, name, path, kept->ppf, true);
        });
  }

  press::SendRequest req;
  req.Zones = info.Zones;
  req.Keys = std::move(keys);
  req.Simulation = state.Simulation;
  req.Port = state.Port;
  // What afterSend filed: the record with the outcome (saved, or waiting in
  // pending_), and what else could not be saved. It runs inside Send on this
  // thread.
  jobs::Job filed = job;
  std::vector<std::string> warnings;
  req.AfterSend = [&, this, simulation = state.Simulation](const press::SendOutcome& outcome) {
    filed = afterSend(job, store, simulation, outcome, warnings);
  };
  press::SendOutcome outcome = machine_->Send(req);
  SendJobResult result = sendResult(job.ID, outcome, state.Simulation);

  bool again = false;
  if (keptPPF.valid()) {
    auto ref = keptPPF.get();
    if (ref) {
      filed.PPF.Stored = ref->Stored;
      again = true;
    } else {
      common::Logf("keep the PPF of job {}: {}", job.ID, ref.error());
      warnings.push_back(fmt::format("The PPF copy could not be kept in the job folder: {}.", ref.error()));
    }
  }
  if (outcome.Transmitted) {
    prepared_.Drop(info.ID);
    if (!state.Simulation && outcome.Status != records::SendStatus::Refused) {
      result.ExportNote = exportDEM(s.DEMExportDir, info.DEMName, p.demBytes);
    }
  }
  // The send's own record is filed by then (afterSend); add what came after it.
  if (!result.ExportNote.empty()) {
    filed.ExportNote = result.ExportNote;
    again = true;
  }
  if (!warnings.empty()) {
    filed.Warnings = warnings;
    again = true;
  }
  // A record afterSend could not save is tried once more with the rest.
  if (pending_.Find(job.ID)) again = true;
  if (again) saveOnceMore(store, filed, warnings);
  result.Warning = fmt::format("{}", fmt::join(warnings, "\n"));
  refit();
  emit("jobs", nullptr);
  return result;
}

Result<jobs::Job> App::saveNewJob(jobs::Store& store, const PreparedJob& p, const std::vector<std::vector<int>>& sent,
                                  const press::State& state) {
  const Prepared& info = p.info;
  INK_ASSIGN_OR_RETURN(jobs::Job job,
                       common::WithContext(store.NewJob(info.JobName, common::Now()), "cannot create the job folder"));
  fillJob(job, p, sent, state);
  auto saveFailed = [](const Error& e) {
    return common::Fail(common::Wrapf(e, "cannot save the job, nothing was sent: {}", e));
  };
  auto dem = store.StoreFile(job.ID, info.DEMName, "", p.demBytes, false);
  if (!dem) return saveFailed(dem.error());
  job.DEM = *dem;
  if (auto saved = store.SaveJob(job); !saved) return saveFailed(saved.error());
  // Room for the outcome's records, whatever the PPF copy takes.
  if (auto reserved = store.ReserveOutcomeSpace(job.ID); !reserved) return saveFailed(reserved.error());
  return job;
}

void App::saveOnceMore(const std::shared_ptr<jobs::Store>& store, const jobs::Job& filed,
                       std::vector<std::string>& warnings) {
  if (auto r = store->SaveJob(filed); r) {
    store->OutcomeSaved(filed.ID);
    pending_.Saved(filed.ID);
  } else {
    common::Logf("save job: {}", r.error());
    pending_.Job(store, filed, r.error());
    warnings.push_back(fmt::format("The job record could not be saved: {}.", r.error()));
  }
}

namespace {

// After a send: the reading before it goes to the log of the job that was
// active, and a transmitted job becomes the active one with its own log.
void SwitchActiveJob(const jobs::Job& job, Track& t, const press::SendOutcome& outcome, PendingSaves& pending,
                     std::vector<std::string>& warnings) {
  const std::shared_ptr<jobs::Store>& store = t.store;
  auto readingsLost = [&](const Error& e) {
    common::Logf("save reading: {}", e);
    pending.WriteFailed(e);
    warnings.push_back(fmt::format("The readings of the send could not be saved: {}.", e));
  };
  if (outcome.Before) {
    if (auto r = t.log->Record(*outcome.Before); !r) readingsLost(r.error());
  }
  if (!outcome.Transmitted || outcome.Status == records::SendStatus::Refused) return;

  if (!t.active.empty()) {
    // A record still waiting to be saved is newer than the one on disk.
    auto prev = pending.Find(t.active);
    if (!prev) {
      if (auto loaded = store->LoadJob(t.active)) prev = std::move(*loaded);
    }
    if (prev && !prev->ClosedAt) {
      if (auto r = store->CloseJob(*prev, common::Now()); !r) {
        common::Logf("close job {}: {}", t.active, r.error());
        pending.Job(store, *prev, r.error());
        warnings.push_back(fmt::format("The previous job could not be closed: {}.", r.error()));
      } else {
        store->OutcomeSaved(t.active);
        pending.Saved(t.active);
      }
    }
  }
  auto log = jobs::OpenLog(store->ReadingsPath(job.ID));
  if (!log) {
    common::Logf("open readings: {}", log.error());
    pending.WriteFailed(log.error());
    warnings.push_back(fmt::format(
        "The job could not be made the active one, so its readings go to the unassigned log: {}.", log.error()));
    return;
  }
  t.active = job.ID;
  t.log = *log;
  if (auto r = store->SetActive(job.ID); !r) {
    common::Logf("set active job: {}", r.error());
    pending.Active(store, job.ID, r.error());
    warnings.push_back(fmt::format("The active job could not be saved: {}.", r.error()));
  } else {
    pending.ActiveSaved();
  }
  if (auto r = t.log->Event(common::Now(), "job-loaded", std::string(records::ToText(outcome.Status))); !r) {
    readingsLost(r.error());
  } else if (outcome.After) {
    if (auto after = t.log->Record(*outcome.After); !after) readingsLost(after.error());
  }
}

}  // namespace

jobs::Job App::afterSend(jobs::Job job, const std::shared_ptr<jobs::Store>& store, bool simulation,
                         const press::SendOutcome& outcome, std::vector<std::string>& warnings) {
  job.Status = outcome.Status;
  job.Message = outcome.Message;
  job.Before = outcome.Before;
  job.After = outcome.After;
  job.SentKeys = outcome.SentKeys;
  job.SentFR = outcome.SentFR;
  job.Mismatches = outcome.Mismatches;
  job.Trace = outcome.Trace;
  if (outcome.Transmitted) job.SentAt = common::Now();
  // The room kept for this moment; from here on a job still "sending" on
  // disk is one whose outcome could not be saved, not one cut short.
  store->ReleaseOutcomeSpace(job.ID);
  if (auto r = store->SaveJob(job); !r) {
    common::Logf("save job: {}", r.error());
    pending_.Job(store, job, r.error());  // SendToMachine tries once more, then tells
  } else {
    store->OutcomeSaved(job.ID);
  }

  // The switch of the active job runs under the tracks' lock and inside the
  // machine's send, so no reading can fall between the send and the new job's
  // log. Nothing happens when the data folder changed meanwhile.
  tracks_.Update(simulation, store, [&](Track& t) { SwitchActiveJob(job, t, outcome, pending_, warnings); });
  return job;
}

void App::onRoller(const press::RollerRecord& rec, bool simulation) {
  Track t = viewFor(simulation);
  if (!t.store) return;
  {
    common::MutexLock lock(rollerMu_);
    std::string line = common::DumpJson(press::ToJson(rec)) + "\n";
    if (auto r = common::AppendFile(t.store->Dir() / "rollers.jsonl", line, 0644); !r) {
      common::Logf("roller log: {}", r.error());
    }
  }
  if (!t.log) return;
  // A request names its roller as the page sent it; anything but "iform" is the ductor.
  auto label = [](const std::string& roller) {
    return press::RollerLabel(press::RollerFromText(roller).value_or(press::Roller::Ductor));
  };
  if (rec.Kind == press::RollerRecordKind::Send) {
    std::string text;
    for (size_t i = 0; i < rec.Requests.size(); ++i) {
      const auto& q = rec.Requests[i];
      if (i > 0) text += ", ";
      text += fmt::format("unit {} {} {}", q.Unit, label(q.Roller), common::AsciiUpper(q.Mode));
    }
    text += ": " + rec.Note;
    if (rec.AckMs) text += fmt::format(" (ACK after {} ms)", *rec.AckMs);
    if (auto r = t.log->Event(rec.Time, "roller-send", text); !r) common::Logf("roller log: {}", r.error());
  } else if (rec.Kind == press::RollerRecordKind::Switch && rec.Switch) {
    std::string text =
        fmt::format("unit {} {}: {}", rec.Switch->Unit, press::RollerLabel(rec.Switch->Roller), rec.Note);
    if (auto r = t.log->Event(rec.Time, "roller-" + rec.Result, text); !r) common::Logf("roller log: {}", r.error());
  }
}

Result<press::RollerOutcome> App::SetRollerModes(const std::vector<press::RollerRequest>& requests) {
  press::State state = machine_->State();
  if (!state.Connected) return common::Failf("connect to the press first");
  if (tracks_.Sending()) return common::Failf("a key send is running; try again when it is finished");
  return machine_->SetRollers(requests, state.Simulation, state.Port);
}

}  // namespace inkhaven::app
