// The pages a browser sees at the end of a loopback sign-in, and what the
// sign-in pages share: the style sheet, the escaping and the brand texts.
#pragma once

#include <string>
#include <string_view>

namespace tevako::httpx {

// The deployment's brand (set when the program is built): shown in the
// badge row of every sign-in page and after the title of the result page.
std::string_view brandName();

// `s` with & < > " ' written as &amp; &lt; &gt; &#34; &#39;.
std::string htmlEscape(std::string_view s);

// The one style sheet of the sign-in pages (a <style> element).
std::string_view loopbackStyleSheet();

// The badge row: a glowing dot and the brand text.
std::string loopbackBadge();

// The result page of a sign-in: a success (check mark, a notice that the
// window closes by itself, a close button and the closing script) or a
// failure (cross, a hint to go back and retry), with the escaped title and
// description. The caller sets "Content-Type: text/html; charset=utf-8".
std::string RenderLoopbackResultHTML(bool success, std::string_view title,
                                     std::string_view description);

}  // namespace tevako::httpx
