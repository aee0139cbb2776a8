// The server's side of upgraded connections (http/upgrade.h): the 101
// response that hands the connection over, and ending a server's upgrades
// before it stops.
#pragma once

#include <microhttpd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/upgrade.h"

/// The server's response for an upgrade answer with `headers`, on a
/// connection of `daemon`; null when it cannot be made.
MHD_Response *httpUpgradeReply(MHD_Daemon *daemon, std::shared_ptr<HttpUpgrade> upgrade,
                               const std::vector<std::pair<std::string, std::string>> &headers);

/// Asks the upgraded connections of one server to finish, waits a moment
/// for them, and forgets its upgrade answers that were never handed over
/// (it is stopping). Null: asks those of every server, and returns (they
/// retire).
void httpFinishUpgradesOf(MHD_Daemon *daemon);
