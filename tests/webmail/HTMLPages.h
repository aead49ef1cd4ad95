// Generated pages for the scanner's tests and benchmarks: a web-mail message
// list of any length, deeply nested pages, and random tag soup. Header-only
// so that the tests and the benchmarks share the very same pages.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace htmlpages {

inline std::string Lowered(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// A message list as web-mail sites send it: a layout table around the list
// table, a script whose strings hold table markup, a form per page, one row
// per message with a check box, entities in the texts. Rows are as long as a
// real site's (about 600 bytes): the read link carries the session token,
// folder, sort and paging parameters with "&" escaped as "&amp;", cells carry
// classes and title attributes, the sender cell a name and an address.
// Deterministic: the same count always gives the same bytes.
inline std::string ListPage(int messages) {
    static const char* const kFirst[] = {"Anna", "Bernd", "Carla", "David", "Elena", "Frank"};
    static const char* const kLast[] = {"Keller", "Novak", "Schmidt", "Olsen", "Moreau"};
    static const char* const kSubject[] = {"Re: Quarterly report", "Fwd: Travel plans",
                                           "Invoice for March", "Meeting notes",
                                           "Re: Re: Budget review"};
    static const char* const kDay[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    const std::string sid = "5f2c9a1e7b3d4c60a8e1f2b3c4d5e6f7";
    std::string p;
    p.reserve(static_cast<std::size_t>(messages) * 640 + 4096);
    p += "<HTML><HEAD><TITLE>Inbox - Web Mail</TITLE>\r\n"
         "<script language=\"JavaScript\">\r\n"
         "function row(s) { document.write('<table><tr><td class=x>' + s + '</td>'); }\r\n"
         "var tip = \"<td>\";\r\n"
         "</script></HEAD>\r\n<BODY bgcolor=#ffffff>\r\n"
         "<!-- top bar -->\r\n"
         "<table width=100%><tr><td><a href=\"compose.php?sid=42&amp;f=1\">Compose</a> | "
         "<a href='logout.php?sid=42'>Sign out</a></td></tr></table>\r\n"
         "<table width=100% border=0><tr><td valign=top width=120>"
         "<a href=\"folder.php?f=inbox\"><b>Inbox</b> (3)</a><br>"
         "<a href=\"folder.php?f=sent\">Sent</a>"
         "<script>var cell = '<td class=c>' + name;\r\n</script></td><td>\r\n"
         "<form name=MsgList method=POST action=\"/read/move.php\">\r\n"
         "<input type=hidden name=sid value=42>\r\n"
         "<table class=list cellspacing=0>\r\n"
         "<tr><th>&nbsp;</th><th>From</th><th>Subject</th><th>Size</th><th>Date</th></tr>\r\n";
    for (int i = 0; i < messages; ++i) {
        const std::string n = std::to_string(i);
        const std::string uid = std::to_string(100000 + i * 7);
        const std::string first = kFirst[i % 6];
        const std::string last = kLast[i % 5];
        const std::string address = Lowered(first) + "." + Lowered(last) + n + "@example.org";
        const std::string sender = first + " " + last + " &lt;" + address + "&gt;";
        const std::string subject = kSubject[i % 5];
        const int bytes = 1200 + (i * 7919) % 250000;
        const std::string day = (i % 28 < 9 ? "0" : "") + std::to_string(1 + i % 28);
        const std::string time = std::to_string(10 + i % 12) + ":" + std::to_string(10 + i % 50);
        p += "<tr class=\"";
        p += (i % 2) ? "odd" : "even";
        p += "\" id=\"m" + uid + "\">\r\n";
        p += "<td class=\"cb\"><input type=\"checkbox\" name=\"msg\" value=\"" + uid +
             "\" title=\"Select\"></td>\r\n";
        p += "<td class=\"from\" title=\"" + sender + "\">" + sender + "</td>\r\n";
        p += "<td class=\"subj\"><a href=\"read.php?sid=" + sid + "&amp;mbox=INBOX&amp;uid=" + uid +
             "&amp;sort=date&amp;order=desc&amp;start=" + std::to_string(i / 50 * 50) +
             "\" title=\"" + subject + " (" + n + ")\">" + subject + " &quot;" + n + "&quot; <b>(" +
             std::to_string(i % 4) + " files)</b></a></td>\r\n";
        p += "<td class=\"size\" title=\"" + std::to_string(bytes) + " bytes\">" +
             std::to_string(bytes / 1024 + 1) + "k</td>\r\n";
        p += "<td class=\"date\" title=\"" + std::string(kDay[i % 7]) + ", " + day + " Feb 2024 " +
             time + ":42 +0100\">2024-02-" + day + " " + time + "</td></tr>\r\n";
    }
    p += "</table>\r\n<input type=submit name=delete value=\"Delete\"> "
         "<input type=submit name=move value='Move'>\r\n</form>\r\n"
         "</td></tr></table>\r\n&copy; Web Mail<br>\r\n</BODY></HTML>\r\n";
    return p;
}

// `levels` tables, each in the single cell of its outer one, closed; then as
// many unclosed <div> and a few unclosed cells.
inline std::string DeepPage(int levels) {
    std::string p = "<title>deep</title>";
    for (int i = 0; i < levels; ++i) p += "<table><tr><td>" + std::to_string(i);
    p += "<a href=x>in</a>";
    for (int i = 0; i < levels; ++i) p += "</td></tr></table>";
    for (int i = 0; i < levels; ++i) p += "<div>t";
    for (int i = 0; i < 20; ++i) p += "<td>u";
    return p;
}

// Tag soup from a fixed seed: the scanner's tags, their closing tags,
// attributes, comments, scripts, entities, stray "<" and ">" and raw bytes.
inline std::string RandomPage(std::uint32_t seed, int tokens) {
    static const char* const kTokens[] = {
        "<table>",
        "</table>",
        "<TABLE border=1>",
        "<tr>",
        "</tr>",
        "<td>",
        "</td>",
        "<th>",
        "</th>",
        "<td ",
        "<form method=post action='/a>b' name=f>",
        "</form>",
        "<form>",
        "<input type=text name=user value=\"x y\">",
        "<input name=pw type=password>",
        "<INPUT username=u name=v>",
        "<input",
        "<input>",
        "<frame src=f.htm name=main>",
        "<frame",
        "<a href=m.htm>",
        "<A HREF='q'>",
        "</a>",
        "</A>",
        "<a>",
        "<a",
        "<script>",
        "<script type=x>",
        "</script>",
        "<script",
        "<title>",
        "</title>",
        "<b>",
        "</b>",
        "<br>",
        "<br/>",
        "<!--",
        "-->",
        "<!-- c -->",
        "&lt;",
        "&gt;",
        "&amp;",
        "&nbsp;",
        "&quot;",
        "&#13;",
        "&#34;",
        "&copy;",
        "&lt;br&gt;",
        "<",
        ">",
        "'",
        "\"",
        " ",
        "\t",
        "\r\n",
        "=",
        "text",
        "Mail",
        "x",
        "href=",
        "name=",
        "value=",
        "<td>\"<td>\"</td>",
        "<p>",
        "</p>",
        "<div>",
        "</td",
        "<tr\t>",
        "<Td>",
        "</TD>",
        "<SCRIPT>",
        "</Script>",
        "<TITLE>",
        "</TITLE>",
        "<FRAME NAME=top SRC=t.htm>",
        "<Form Method=GET Action=/x NAME=F>",
        "<iNPut TYPE=radio>",
    };
    constexpr int kCount = sizeof kTokens / sizeof kTokens[0];
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, kCount + 3);
    std::string p;
    for (int i = 0; i < tokens; ++i) {
        int k = pick(rng);
        if (k < kCount) {
            p += kTokens[k];
        } else {
            p += static_cast<char>(rng() & 0xFF);  // any byte, NUL and 8-bit included
        }
    }
    return p;
}

}  // namespace htmlpages
