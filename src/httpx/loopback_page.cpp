#include "httpx/loopback_page.h"

#include <fmt/format.h>

#ifndef TEVAKO_BRAND
#define TEVAKO_BRAND "Tevako"
#endif

namespace tevako::httpx {

std::string_view brandName() { return TEVAKO_BRAND; }

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string_view loopbackStyleSheet() {
  static constexpr std::string_view kCss = R"(<style>
*{box-sizing:border-box}
html,body{margin:0;padding:0}
body{min-height:100vh;display:flex;align-items:center;justify-content:center;padding:20px;background:radial-gradient(circle at 50% 0%,rgba(56,189,248,0.14),#0b0e14 65%);background-color:#0b0e14;color:#f1f5f9;font-family:"Plus Jakarta Sans","Segoe UI","PingFang SC","Microsoft YaHei",sans-serif}
.card{width:min(440px,94vw);background:#131822;border:1px solid rgba(148,163,184,0.16);border-radius:18px;padding:32px 28px;box-shadow:0 24px 60px rgba(0,0,0,0.55)}
.card.result{text-align:center}
.badge{display:inline-flex;align-items:center;gap:8px;padding:4px 12px;border-radius:999px;background:rgba(56,189,248,0.1);border:1px solid rgba(56,189,248,0.35);margin-bottom:16px}
.badge .dot{width:6px;height:6px;border-radius:50%;background:#38bdf8;box-shadow:0 0 8px #38bdf8}
.badge span{font-size:11px;font-weight:700;text-transform:uppercase;letter-spacing:0.14em;color:#38bdf8}
h1{font-size:24px;font-weight:750;color:#fff;margin:0 0 10px}
p.desc{font-size:13.5px;color:#94a3b8;line-height:1.65;margin:0}
.account{display:flex;align-items:center;gap:14px;padding:14px 16px;margin-top:20px;border:1px solid rgba(56,189,248,0.25);border-radius:14px;background:#1a2130;box-shadow:0 8px 24px rgba(0,0,0,0.25)}
.avatar{width:46px;height:46px;border-radius:50%;object-fit:cover;flex:none}
.avatar.initial{display:flex;align-items:center;justify-content:center;font-size:18px;font-weight:700;color:#fff;background:linear-gradient(135deg,#0284c7,#38bdf8)}
.who{min-width:0}
.name{font-size:15.5px;font-weight:700;color:#fff;word-break:break-all}
.tag{display:inline-block;margin-left:8px;padding:1px 8px;border-radius:999px;font-size:11px;font-weight:600;color:#4ade80;background:rgba(34,197,94,0.12);border:1px solid rgba(34,197,94,0.3);vertical-align:middle}
.sub{font-size:12px;color:#94a3b8;margin-top:4px}
.btn{display:block;width:100%;margin-top:10px;padding:12px 16px;border-radius:11px;font-size:14px;font-weight:650;text-align:center;text-decoration:none;cursor:pointer;border:none;transition:all .15s}
.btn.primary{color:#fff;background:linear-gradient(135deg,#0ea5e9,#0284c7);box-shadow:0 6px 20px rgba(2,132,199,0.35)}
.btn.primary:hover{filter:brightness(1.1);transform:translateY(-1px)}
.btn.secondary{color:#f1f5f9;background:rgba(148,163,184,0.06);border:1px solid rgba(148,163,184,0.16)}
.btn.secondary:hover{background:rgba(148,163,184,0.14)}
.actions{margin-top:12px}
.hint{font-size:12px;color:#94a3b8;text-align:center;margin-top:18px}
.icon{width:58px;height:58px;border-radius:50%;display:flex;align-items:center;justify-content:center;margin:0 auto 16px}
.icon.ok{background:rgba(34,197,94,0.12);border:1px solid rgba(34,197,94,0.45);box-shadow:0 0 24px rgba(34,197,94,0.3);color:#22c55e}
.icon.fail{background:rgba(239,68,68,0.12);border:1px solid rgba(239,68,68,0.45);color:#ef4444}
.pill{display:flex;align-items:center;justify-content:center;gap:8px;width:100%;margin-top:18px;padding:10px 12px;border-radius:10px;background:rgba(34,197,94,0.1);border:1px solid rgba(34,197,94,0.3);color:#86efac;font-size:12.5px}
.pill .dot{width:7px;height:7px;border-radius:50%;background:#22c55e;box-shadow:0 0 8px #22c55e;flex:none}
.spinner{width:36px;height:36px;border-radius:50%;border:3px solid rgba(56,189,248,0.18);border-top-color:#38bdf8;animation:spin .8s linear infinite;margin:0 auto 16px}
@keyframes spin{to{transform:rotate(360deg)}}
</style>)";
  return kCss;
}

std::string loopbackBadge() {
  return fmt::format(R"(<div class="badge"><i class="dot"></i><span>{}</span></div>)",
                     htmlEscape(brandName()));
}

std::string RenderLoopbackResultHTML(bool success, std::string_view title,
                                     std::string_view description) {
  static constexpr std::string_view kCheck =
      R"(<svg width="28" height="28" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><polyline points="20 6 9 17 4 12"/></svg>)";
  static constexpr std::string_view kCross =
      R"(<svg width="28" height="28" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><line x1="18" y1="6" x2="6" y2="18"/><line x1="6" y1="6" x2="18" y2="18"/></svg>)";
  std::string t = htmlEscape(title);
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += fmt::format("<title>{} · {}</title>\n", t, htmlEscape(brandName()));
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += loopbackStyleSheet();
  out += "\n</head>\n<body>\n<div class=\"card result\">\n";
  out += loopbackBadge();
  out += fmt::format("\n<div class=\"icon {}\">{}</div>\n", success ? "ok" : "fail",
                     success ? kCheck : kCross);
  out += fmt::format("<h1>{}</h1>\n<p class=\"desc\" id=\"resDesc\">{}</p>\n", t,
                     htmlEscape(description));
  if (success) {
    out += R"HTML(<div class="pill" id="returnPill"><i class="dot"></i><span id="returnText">客户端已自动唤醒，窗口即将自动关闭…</span></div>
<button type="button" class="btn secondary" id="closeBtn" onclick="tryClose()">立即关闭此页</button>
<script>
function tryClose(){
  try{window.open('','_self');}catch(e){}
  try{window.close();}catch(e){}
  setTimeout(function(){
    var t=document.getElementById('returnText');
    if(t){t.textContent='✓ 登录凭证已同步至桌面端，您现在可以直接关闭此浏览器标签页';}
    var b=document.getElementById('closeBtn');
    if(b){b.style.display='none';}
  },350);
}
setTimeout(tryClose,1200);
</script>
)HTML";
  } else {
    out += "<p class=\"hint\">可关闭此页回到应用重试。</p>\n";
  }
  out += "</div>\n</body>\n</html>\n";
  return out;
}

}  // namespace tevako::httpx
