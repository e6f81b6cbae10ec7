// The visitor reception's state on App: the coalesced list refresh, the
// message-pull and intent queues, the admin live link, the alert gate and
// the tray, with the seams tests replace (model, waits, notices, tray).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "deskshell/tray.h"
#include "kernel/llm/remote.h"
#include "reception/alerts.h"
#include "reception/queue.h"
#include "wsclient/conn.h"

namespace tevako::app {

// How long the admin link waits between its keep-alive pings.
inline constexpr std::chrono::milliseconds kAdminPingEvery{25000};
// Back-off of the admin link: the first wait, and it doubles while below
// kAdminBackoffDoubleBelow (1, 2, 4, 8, 16, then 32 s).
inline constexpr std::chrono::milliseconds kAdminFirstWait{1000};
inline constexpr std::chrono::milliseconds kAdminBackoffDoubleBelow{20000};
inline constexpr std::chrono::milliseconds kAdminHandshake{12000};
inline constexpr std::chrono::milliseconds kReplyHandshake{45000};
inline constexpr std::chrono::milliseconds kAdminWriteDeadline{8000};
// An intent whose store cannot be opened waits this long before the next.
inline constexpr std::chrono::milliseconds kIntentStoreRetry{400};
// The message "接待长连未就绪": no admin link is registered.
inline constexpr std::string_view kAdminLinkNotReady = "接待长连未就绪";

struct ReceptionSeams {
  // The model intents and translations run on; unset: the organisation's
  // chat model.
  std::function<kernel::llm::Remote()> model;
  // Added to every WebSocket dial (trusted roots in tests; the program
  // trusts the system's store).
  wsclient::Options ws;
  std::chrono::milliseconds pingEvery = kAdminPingEvery;
  // Waits `d` or until `ctx` ends; false when it ended. The back-off and the
  // intent's store retry wait through it.
  std::function<bool(const core::Context& ctx, std::chrono::milliseconds d)> wait;
  // Shows a desktop notice; unset: deskshell::showNotice.
  std::function<void(const std::string& title, const std::string& body)> notice;
  // Receives each new look of the tray (after the tray itself got it).
  std::function<void(const deskshell::TrayLook&)> trayLook;
};

// The reception's state: created with App, destroyed first (stopping the
// link and draining the queues) while the rest of App still stands.
struct ReceptionDesk {
  ReceptionSeams seams;

  // Refresh coalescing, under refreshMu.
  std::mutex refreshMu;
  bool refreshRunning = false;
  bool refreshPending = false;

  // The admin link record, under linkMu: the running loop's context and
  // the registered connection. linkMu is held for the whole of every write.
  std::mutex linkMu;
  std::optional<core::Context> linkCtx;
  std::shared_ptr<wsclient::Conn> linkConn;
  // Loop threads, joined when they have ended or when the desk goes.
  std::mutex loopsMu;
  struct Loop {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Loop> loops;

  reception::AlertGate alerts;

  std::mutex trayMu;
  std::unique_ptr<deskshell::Tray> tray;  // guarded by trayMu
  deskshell::TrayLook lastLook;           // guarded by trayMu

  // Made by App after the seams are in place; destroyed before the rest.
  std::unique_ptr<reception::UuidQueue> pull;
  std::unique_ptr<reception::UuidQueue> intent;

  // Stops the link, joins its loops and drains the queues.
  ~ReceptionDesk();
  void stopLink();
};

}  // namespace tevako::app
