// The header every Orvane page shares: the name, the navigation (Home,
// Finance, Settings) with the current page marked, and a "Demo team" badge
// while Orvane runs on the demo team. A page includes this script and the
// shared style sheet; the header goes first in its body.
//
// It also gives the pages two small helpers:
//   OrvaneApp.status  a promise of the status object (null when unreachable)
//   OrvaneApp.post(path, payload)  a JSON POST with the session token; resolves
//     to the answer's JSON (or {ok: false, error} when the answer is not JSON)
//     and rejects only when Orvane cannot be reached.
(function () {
  "use strict";
  var LINKS = [
    { href: "/dashboard.html", label: "Home", paths: ["/dashboard.html", "/", "/index.html"] },
    { href: "/finance", label: "Finance", paths: ["/finance", "/finance.html"] },
    { href: "/setup", label: "Settings", paths: ["/setup"] }
  ];

  function buildHeader() {
    var header = document.createElement("header");
    header.className = "app-header";
    var brand = document.createElement("a");
    brand.className = "brand";
    brand.href = "/dashboard.html";
    brand.textContent = "Orvane";
    header.appendChild(brand);
    var nav = document.createElement("nav");
    nav.setAttribute("aria-label", "Orvane");
    LINKS.forEach(function (link) {
      var a = document.createElement("a");
      a.href = link.href;
      a.textContent = link.label;
      if (link.paths.indexOf(location.pathname) >= 0) a.setAttribute("aria-current", "page");
      nav.appendChild(a);
    });
    header.appendChild(nav);
    var badge = document.createElement("span");
    badge.className = "demo-badge";
    badge.id = "demo-badge";
    badge.textContent = "Demo team";
    badge.title = "Orvane is running on a made-up demo team: nothing reaches PlayMetrics.";
    badge.hidden = true;
    header.appendChild(badge);
    document.body.insertBefore(header, document.body.firstChild);
    return badge;
  }

  function post(path, payload) {
    return fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json",
                 "X-Halvik-Token": window.__HALVIK_TOKEN || "" },
      body: JSON.stringify(payload || {})
    }).then(function (response) {
      return response.json().catch(function () {
        return { ok: false, error: "Orvane gave an unexpected answer (" + response.status + ")." };
      });
    });
  }

  var status = fetch("/api/status", { cache: "no-store" })
    .then(function (response) { return response.ok ? response.json() : null; })
    .catch(function () { return null; });

  window.OrvaneApp = { status: status, post: post };

  function start() {
    var badge = buildHeader();
    status.then(function (value) { if (value && value.demo) badge.hidden = false; });
  }
  if (document.body) start();
  else document.addEventListener("DOMContentLoaded", start);
})();
