// What the settings page receives of the managed models, the agent model
// slots and the MCP servers, and how secrets in them are shown.
//
// Tokens and request-header values never reach the page in the clear: the
// page gets a mask, and a mask sent back unchanged stands for the stored
// secret, so editing anything else keeps it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "session/state.h"

namespace tevako::app {

// One managed model as the settings page lists it; `on` is the opposite of
// the stored off flag and `token` is masked (maskSecret).
struct ManagedModel {
  std::string id;
  std::string name;
  std::string baseURL;
  std::string model;
  std::string token;
  bool text = false;
  bool image = false;
  bool paint = false;
  bool video = false;
  bool vector = false;
  bool on = false;

  bool operator==(const ManagedModel&) const = default;
};

// One model a slot may take.
struct AgentModelOption {
  std::string id;
  std::string name;

  bool operator==(const AgentModelOption&) const = default;
};

// One agent model slot as the page receives it: the stored choice in
// `modelID` while it is still valid ("" otherwise).
struct AgentModelRow {
  std::string agent;
  std::string desc;
  bool image = false;
  bool vector = false;
  std::string modelID;
  std::vector<AgentModelOption> options;

  bool operator==(const AgentModelRow&) const = default;
};

// {"id","name","baseURL","model","token","text","image","paint","video",
// "vector","on"}, every key present.
std::string toJson(const ManagedModel& m);
std::string toJson(const std::vector<ManagedModel>& list);
// {"agent","desc","image","vector","modelID","options":[{"id","name"}…]};
// `options` is always a list.
std::string toJson(const AgentModelRow& r);
std::string toJson(const std::vector<AgentModelRow>& list);
// Servers as the view writes them: {"name","url"} and "headers" only when
// there are any. The list as null when empty.
std::string toJson(const std::vector<session::MCPServer>& list);

// The text that stands for a secret on the page: "" for "", else "******"
// followed by the last four characters when the secret has at least 16,
// else "******" alone.
std::string maskSecret(std::string_view secret);
// A request-header value masked; a leading authorisation scheme ("Bearer ",
// "Basic ", …: one word of letters and a space) stays readable.
std::string maskHeaderValue(std::string_view value);
// Every header value of each server masked.
std::vector<session::MCPServer> maskedServers(std::vector<session::MCPServer> list);
// The secret to store for `given`: `stored` when `given` is exactly its
// mask (the page sent back what it was shown), else `given`.
std::string keepMasked(std::string_view given, std::string_view stored);

}  // namespace tevako::app
