// The header every Orvane page shares: the name, the navigation (Home,
// Finance, Settings) with the current page marked, and a "Demo team" badge
// while Orvane runs on the demo team. A page includes this script and the
// shared style sheet; the header goes first in its body.
//
// It also gives the pages three small helpers:
//   OrvaneApp.status  a promise of the status object (null when unreachable)
//   OrvaneApp.post(path, payload)  a JSON POST with the session token; resolves
//     to the answer's JSON (or {ok: false, error} when the answer is not JSON)
//     and rejects only when Orvane cannot be reached.
//   OrvaneApp.pending()  how many of those POSTs have not been answered yet
//     (a page does not redraw under a send in flight).
// and keeps the CSS variable --header-height at the header's height, so that
// a card scrolled to never ends up under the sticky header; it also links the
// page's icon.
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

  var inFlight = 0;
  function post(path, payload) {
    inFlight += 1;
    var done = function () { inFlight -= 1; };
    return fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json",
                 "X-Halvik-Token": window.__HALVIK_TOKEN || "" },
      body: JSON.stringify(payload || {})
    }).then(function (response) {
      return response.json().catch(function () {
        return { ok: false, error: "Orvane gave an unexpected answer (" + response.status + ")." };
      });
    }).then(function (answer) { done(); return answer; },
            function (error) { done(); throw error; });
  }

  var status = fetch("/api/status", { cache: "no-store" })
    .then(function (response) { return response.ok ? response.json() : null; })
    .catch(function () { return null; });

  window.OrvaneApp = { status: status, post: post,
                       pending: function () { return inFlight; } };

  function linkIcon() {
    if (document.querySelector('link[rel~="icon"]')) return;
    var icon = document.createElement("link");
    icon.rel = "icon";
    icon.type = "image/svg+xml";
    icon.href = "/favicon.ico";
    document.head.appendChild(icon);
  }
  if (document.head) linkIcon();

  function keepHeaderHeight(header) {
    var measure = function () {
      document.documentElement.style.setProperty("--header-height", header.offsetHeight + "px");
    };
    measure();
    window.addEventListener("resize", measure);
  }

  function start() {
    var badge = buildHeader();
    keepHeaderHeight(badge.parentNode);
    status.then(function (value) {
      if (value && value.demo) badge.hidden = false;
      keepHeaderHeight(badge.parentNode);
    });
  }
  if (document.body) start();
  else document.addEventListener("DOMContentLoaded", start);
})();
