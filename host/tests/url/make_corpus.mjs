// Writes corpus.json: inputs for the URL parser with what Node's URL (WHATWG URL Standard, ada)
// makes of them. Run from anywhere with Node 20:
//
//     node host/tests/url/make_corpus.mjs            (rewrites host/tests/url/corpus.json)
//
// Each case is one line: [input, base or null, href or null (failure), username, password,
// hostname, port, pathname, search, hash]; a failure has only the first three. The generation is
// deterministic (a fixed-seed generator), so running it again gives the same file on the same
// Node version.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const out = join(dirname(fileURLToPath(import.meta.url)), 'corpus.json');

// ---------------------------------------------------------------- deterministic choices
let seed = 0x5eed1234;
function rand() {  // mulberry32
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(rand() * list.length)];
const randomCase = (s) => [...s].map((c) => (rand() < 0.5 ? c.toUpperCase() : c.toLowerCase())).join('');

const cases = [];
const seen = new Set();
function add(input, base = null) {
  const key = JSON.stringify([input, base]);
  if (seen.has(key)) return;
  seen.add(key);
  let u;
  try {
    u = base === null ? new URL(input) : new URL(input, base);
  } catch {
    cases.push([input, base, null]);
    return;
  }
  cases.push([input, base, u.href, u.username, u.password, u.hostname, u.port, u.pathname,
    u.search, u.hash]);
}

const hex32 = '0123456789abcdef0123456789abcdef';

// ---------------------------------------------------------------- deep links
const deep = `parlixchat://social/web?s=${hex32}`;
for (const s of [
  deep, deep.replace('parlixchat', 'PARLIXCHAT'), deep.replace('parlixchat', 'ParlixChat'),
  deep.replace('social', 'SOCIAL'), deep.replace('web', 'WEB'), deep.replace('?s=', '?S='),
  `parlixchat://social/web?s=${hex32.toUpperCase()}`, `parlixchat://social/web?s=${hex32.slice(1)}`,
  `${deep}0`, `${deep}&x=1`, `${deep}#x`, `${deep}#`, `parlixchat://social/web/?s=${hex32}`,
  `parlixchat://social/web?s=${hex32.slice(0, 31)}G`, ` ${deep} `, `\t${deep}\n`, `${deep}\r\n`,
  `parlixchat://social/we\tb?s=${hex32}`, `parlixchat://social//web?s=${hex32}`,
  `parlixchat:social/web?s=${hex32}`, `parlixchat:/social/web?s=${hex32}`,
  `parlixchat:///social/web?s=${hex32}`, `parlixchat://social:443/web?s=${hex32}`,
  `parlixchat://user@social/web?s=${hex32}`, `parlixchat://social/web?s=${hex32} `,
  `parlixchat://social/web?s=${hex32}\u0000`, `parlixchat://social/web?s=${hex32}%20`,
  'parlixchat://social/web?s=', 'parlixchat://social/web', 'parlixchat://social/', 'parlixchat://social',
  'parlixchat://', 'parlixchat:', 'parlixchat://group/join?g=abc', 'parlixchat://call/xyz?k=1',
  'parlixchat://invite/ABCdef', 'parlixchat://social/post/123', 'parlixchat://social/profile?u=me',
  'parlixchat://social/web?s=🙂', 'parlixchat://social/web?s=a b', 'parlixchat://sóciál/web',
  'parlixchat://[::1]/web', 'parlixchat://social:99999/web', 'parlixchat://so cial/web',
  'parlixchat://social/web?s="<>\'', 'parlixchat://social/./web/../web?s=1',
]) add(s);

// ---------------------------------------------------------------- links and web policy
for (const s of [
  'https://example.com/a b', 'https://example.com/a b/c d?e f#g h', 'HTTPS://Example.COM/Path',
  'Https://example.com', 'HTTP://EXAMPLE.COM:80/', 'https://example.com:443/x', 'http://example.com:443/',
  'https://example.com:80/', 'https://example.com:8443/', 'mailto:someone@example.com',
  'MAILTO:Someone@Example.com?subject=Hi there&body=a b', 'mailto:a@b.c,d@e.f', 'mailto:', 'tel:+39 06 1234 5678',
  'TEL:+390612345678', 'tel:0612345678;ext=12', 'ftp://ftp.example.com/pub/file.txt', 'ftp://example.com:21/',
  'file:///etc/passwd', 'file://localhost/etc/hosts', 'javascript:alert(1)', 'JavaScript:void(0)',
  'javascript:alert("x y")//#frag', 'data:text/html,<b>x</b>', 'data:text/plain;base64,SGVsbG8=',
  'data:,', 'DATA:text/plain,a b  ', '/relative/path', 'relative/path', './x', '../x', '?q', '#f', '',
  '   ', 'not a url', 'example.com', 'www.example.com/path', '//example.com/path', 'about:blank',
  'about:srcdoc', 'ABOUT:BLANK', 'about:blank#top', 'blob:https://chat.parlix.example/550e8400-e29b-41d4-a716-446655440000',
  'blob:parlix://localhost/abc', 'blob:null/xyz', 'parlix://localhost/index.html', 'parlix://localhost/',
  'parlix://localhost', 'parlix://localhost/index.html#/chat', 'parlix://localhost/assets/app.js?v=1',
  'parlix://localhost:8080/', 'parlix://LOCALHOST/', 'PARLIX://localhost/', 'parlix://localhost:/',
  'http://parlix.localhost/', 'https://parlix.localhost/index.html', 'https://parlix.localhost:443/',
  'http://parlix.localhost:80/', 'http://parlix.localhost:8080/', 'https://PARLIX.LOCALHOST/',
  'https://parlix.localhost./', 'http://parlix.localhost:0/', 'ipc://localhost/apri_link',
  'https://chat.parlix.example/', 'wss://call.parlix.example/socket', 'ws://call.parlix.example:80/x',
  'wss://call.parlix.example:443/x', 'https://social.parlix.example/web?s=1', 'sms:+391234',
  'geo:45.46,9.19', 'magnet:?xt=urn:btih:abc', 'urn:isbn:0451450523', 'news:comp.lang.c', 'irc://irc.example/#c',
  'ssh://git@github.com:22/x.git', 'git+ssh://git@host/repo', 'view-source:https://example.com/',
  'chrome://settings', 'intent://scan/#Intent;scheme=zxing;end', 'x-apple.systempreferences:com.apple',
]) add(s);

// ---------------------------------------------------------------- hand-picked tricky inputs
for (const s of [
  'http:', 'http:/', 'http://', 'http:///', 'http:////x', 'http:\\\\x\\y', 'http:/\\x/y', 'http:x', 'http:/x',
  'http://@x', 'http://@/', 'http://user@/', 'http://:@x/', 'http://a:b@c:d@e/', 'http://a@b@c/',
  'http://@@x/', 'http://us er:pa ss@x/', 'http://u%41:p%3A@x/', 'http://ü:ö@x/', 'http://a:@x/',
  'http://:b@x/', 'http://x:/', 'http://x:0/', 'http://x:65535/', 'http://x:65536/', 'http://x:00080/',
  'http://x:+80/', 'http://x: 80/', 'http://x:80a/', 'http://x:8 0/', 'http://x:1e3/', 'http://:80/',
  'foo://:80/', 'foo://x:/', 'foo://x:99/', 'foo://x:99999/', 'foo://', 'foo:///', 'foo:////', 'foo:',
  'foo:/', 'foo:/.', 'foo:/..', 'foo:/./x', 'foo:/.//x', 'foo:/..//x', 'foo://h/.//x', 'foo:x/..//y',
  'web+demo:/.//not-a-host/', 'web+demo:/..//not-a-host/', 'foo://h/a/../../..//b', 'a:b c', 'a:b  ',
  'a: b', 'a:b ?c', 'a:b  #c', 'a:b %20?c', 'mailto:a@b.c ?subject=x', 'data:text/html,a b #x', 'tel:+39 06 #x', 'javascript:x ?y', 'a:\u0000b', 'a:b\u007fc', 'a:\u00e9', 'a:b?c d#e f', 'a:%zz', 'sc://ñ.test/', 'sc://%/',
  'sc://@/', 'sc://te@s:t@/', 'sc://:/', 'sc://:12/', 'sc://[/', 'sc://\\/', 'sc://]/', 'sc://x/\\y',
  'sc:\\../', 'sc::a@example.net', 'sc:/../', 'sc://a b/', 'sc://a<b/', 'sc://a^b/', 'sc://a|b/',
  'sc://a%b/', 'sc://a\u0001b/', 'sc://a\u007fb/', 'sc://a#b/', 'sc://a?b/', 'sc://[::1]/', 'sc://[::1]:8/',
  'sc://[1::x]/', 'sc://ex%41mple/', 'sc://EXAMPLE/', 'sc://1.2.3.4/', 'sc://0x7f.1/', '1sc://x/', '+sc://x/',
  's-c.+1://x/', 's_c://x/', 'sc!://x/', 'sc :x', ':x', '//x', 'http://[::1]', 'http://[::1]:80',
  'http://[::1]:81/', 'http://[::]/', 'http://[::0.0.0.0]/', 'http://[0:0:0:0:0:0:0:0]/',
  'http://[1:2:3:4:5:6:7:8]/', 'http://[1:2:3:4:5:6:7:8:9]/', 'http://[1:2:3:4:5:6:7]/',
  'http://[1::2::3]/', 'http://[1:0:0:2:0:0:0:3]/', 'http://[1:0:0:2:0:0:3:4]/', 'http://[0:0:1:0:0:1:0:0]/',
  'http://[::ffff:192.168.0.1]/', 'http://[::ffff:192.168.0.256]/', 'http://[::ffff:192.168.0]/',
  'http://[::ffff:192.168.0.1.2]/', 'http://[::ffff:0192.168.0.1]/', 'http://[::1.2.3.4x]/',
  'http://[::1.]/', 'http://[1:2:3:4:5:6:1.2.3.4]/', 'http://[1:2:3:4:5:6:7:1.2.3.4]/', 'http://[FEDC::ABCD]/',
  'http://[fe80::1%25eth0]/', 'http://[fe80::1%eth0]/', 'http://[::1/', 'http://::1]/', 'http://[]/',
  'http://[:]/', 'http://[:::]/', 'http://[1:]/', 'http://[:1]/', 'http://[12345::]/', 'http://[0x1::]/',
  'http://[::1]x/', 'http://x[::1]/', 'http://[::1]]/', 'http://[[::1]]/', 'http://[::127.0.0.1]/',
  'http://[0000:0000:0000:0000:0000:0000:0000:0001]/', 'http://[1:0::]/', 'http://[::0:1:0:0]/',
  'http://127.0.0.1/', 'http://127.1/', 'http://127.0.1/', 'http://0x7f000001/', 'http://2130706433/',
  'http://017700000001/', 'http://0x7F.0x0.0x0.0x1/', 'http://0177.0.0.01/', 'http://127.0.0.1./',
  'http://127.0.0.1../', 'http://127.0.0.0x1/', 'http://256.0.0.1/', 'http://1.256.0.0/', 'http://1.2.3.256/',
  'http://1.2.65536/', 'http://1.2.65535/', 'http://1.16777216/', 'http://1.16777215/', 'http://4294967295/',
  'http://4294967296/', 'http://0xffffffff/', 'http://0x100000000/', 'http://0x/', 'http://0x./',
  'http://0x.0x.0/', 'http://0X7F.1/', 'http://08/', 'http://09.1/', 'http://0/', 'http://00/',
  'http://1.2.3.4.5/', 'http://1.2.3.4.5./', 'http://a.1/', 'http://1.a/', 'http://a.0x1/', 'http://a.09/',
  'http://a.0xg/', 'http://1..2/', 'http://.1/', 'http://1./', 'http://./', 'http://../', 'http://.../',
  'http://a..b/', 'http://a./', 'http://.a/', 'http://%31%32%37.0.0.1/', 'http://12%2e0.0.1/',
  'http://999999999999999999999/', 'http://0x000000000000000000001/', 'http://00000000000000000000001/',
  'http://1.0x/', 'http://1.2.3.09/', 'http://1.2.3.0x/', 'http://１２７.０.０.１/', 'http://127。0。0。1/',
  'http://ExAmPlE.CoM/', 'http://example.com./', 'http://example..com/', 'http://ex%41mple.com/',
  'http://ex%2Ample.com/', 'http://ex%2eample.com/', 'http://ex%00ample.com/', 'http://ex%25ample.com/',
  'http://%zz/', 'http://%/', 'http://a%/', 'http://%ff/', 'http://%c3%bc/', 'http://%C3%BC.de/',
  'http://%e2%98%83/', 'http://a b/', 'http://a<b/', 'http://a>b/', 'http://a^b/', 'http://a|b/',
  'http://a%7Cb/', 'http://a\u0000b/', 'http://a\u0001b/', 'http://a\u007fb/', 'http://a\u00a0b/',
  'http://a*b/', 'http://a_b/', 'http://a~b/', 'http://a!b/', 'http://a$b/', 'http://a&b/', "http://a'b/",
  'http://a(b)/', 'http://a+b/', 'http://a,b/', 'http://a;b/', 'http://a=b/', 'http://a{b}/', 'http://a"b/',
  'http://a`b/', 'http://a-/', 'http://-a/', 'http://a--b/', 'http://ab--c/', 'http://xn--/', 'http://xn--a/',
  'http://xn--nxasmq6b/', 'http://XN--NXASMQ6B/', 'http://xn--ls8h/', 'http://xn--ls8h.com/',
  'http://xn--zca.de/', 'http://xn--fa-hia.de/', 'http://xn--mnchen-3ya.de/', 'http://xn--mnchen-3yA.de/',
  'http://xn--abc/', 'http://xn--abc-/', 'http://xn--a-ecp.ru/', 'http://xn--0.com/', 'http://xn---/',
  'http://xn--ab-/', 'http://xn--xn--a-ova/', 'http://xn--u-ccb/', 'http://xn--ab.c/', 'http://xn--wgv71a119e/', 'http://xn--55qx5d/',
  'http://xn--bcher-kva.example/', 'http://Xn--bcher-kva.example/', 'http://xn--bcher-kva.xn--/',
  'http://bücher.example/', 'http://BÜCHER.example/', 'http://münchen.de/', 'http://Ｇｏ.com/',
  'http://日本語.jp/', 'http://例え.テスト/', 'http://☃.net/', 'http://💩.la/', 'http://ドメイン名例.jp/',
  'http://παράδειγμα.δοκιμή/', 'http://ΣΊΣΥΦΟΣ.gr/', 'http://σίσυφος.gr/', 'http://ςa.gr/',
  'http://пример.рф/', 'http://ПРИМЕР.РФ/', 'http://faß.de/', 'http://FASS.de/', 'http://straße.de/',
  'http://ǅ.com/', 'http://ﬁ.com/', 'http://ℌ.com/', 'http://①②.com/', 'http://㍿.jp/', 'http://ＡＢＣ.com/',
  'http://a。b｡c．d/', 'http://a\u00adb/', 'http://\u00ad/', 'http://a\u200bb/', 'http://a\u200cb/',
  'http://a\u200db/', 'http://a\u2060b/', 'http://a\ufeffb/', 'http://\u0301a/', 'http://a\u0301/',
  'http://e\u0301.com/', 'http://é.com/', 'http://\u1100\u1161\u11a8.kr/', 'http://한국.kr/',
  'http://\u0915\u094d\u200d\u0937/', 'http://\u0915\u094d\u200c\u0937/', 'http://\u0628\u200c\u0628/',
  'http://a\ufffdb/', 'http://\ufffd/', 'http://a\u2028b/', 'http://a\u3000b/', 'http://a\u2488/',
  'http://a\u2474/', 'http://\u00a0/', 'http://\ud83d\ude00.com/', 'http://xn--i-7iq.ws/',
  'http://אבג/', 'http://אבג.com/', 'http://א1/', 'http://1א/', 'http://a.אבג/', 'http://אבג.א/',
  'http://مثال.إختبار/', 'http://\u0627\u0661\u0031/', 'http://\u0661\u0662/', 'http://\u05d0\u0308/',
  'http://a\u0660/', 'http://\u0627a/', 'http://\u05d0\u05d1\u002d\u05d2/', 'http://a-\u05d0/',
  'http://\u05d0.\u0031a/', 'http://\u05d0.a\u0031/', 'http://Ⅻ.com/', 'http://\u2163.com/',
  'http://\u0130stanbul.tr/', 'http://i\u0307.tr/', 'http://\u00c5ngstr\u00f6m.se/', 'http://A\u030angstrom.se/',
  'http://\u212bngstrom.se/', 'http://\u1e9e.de/', 'http://\u03c2.gr/', 'http://\u03a3.gr/',
  'http://\u0898/', 'http://\u0cf3/', 'http://a\u0870b/', 'http://ab\u0000/', 'http://\u0080/', 'http://\uffff/', 'http://\ufdd0/', 'http://\u0378/',
  'http://\ud800\udc00/', 'http://\udb40\udc01/', 'http://a\u034fb/', 'http://a\u180bb/',
  'http://a\ufe00b/', 'http://a\u00b7b/', 'http://l\u00b7l.cat/', 'http://\u30fb.jp/', 'http://a\u0375\u03b1/',
  'http://x/a b', 'http://x/a%20b', 'http://x/a%2gb', 'http://x/%', 'http://x/%%', 'http://x/%41',
  'http://x/%2f', 'http://x/ü', 'http://x/%C3%BC', 'http://x/\u00ff\u0100\uffff', 'http://x/\ud83d\ude00',
  'http://x/"<>`{}|^[]\\', 'http://x/!$&\'()*+,;=:@~', 'http://x/?"<>`{}|^[]\\\'', 'http://x/#"<>`{}|^[]\\\'',
  'foo://x/"<>`{}|^[]\\', 'foo://x/?"<>`{}|^[]\\\'', 'foo://x/#"<>`{}|^[]\\\'', 'http://x/a/./b',
  'http://x/a/../b', 'http://x/a/.././../b', 'http://x/../../../b', 'http://x/a/..', 'http://x/a/.',
  'http://x/a/%2e', 'http://x/a/%2E%2e', 'http://x/a/.%2e/b', 'http://x/a/%2e./b', 'http://x/a/..%2f/b',
  'http://x/a/...', 'http://x/a/.../b', 'http://x/.a', 'http://x/a.', 'http://x/a/..?q', 'http://x/a/.#f',
  'http://x/a\\b\\..\\c', 'foo://x/a\\b\\..\\c', 'http://x//a//b', 'http://x/a//../b', 'http://x/a/%2e%2e%2f',
  'http://x?', 'http://x#', 'http://x?#', 'http://x/?a=1&b=2&c', 'http://x/??', 'http://x/?#?#',
  'http://x/?a b', 'http://x/?%zz', 'http://x/?ü', 'http://x/?\u0000', 'http://x/?\u007f',
  'http://x/#a b', 'http://x/##', 'http://x/#ü', 'http://x/#\u0000', 'http://x/#%zz', 'http://x/#`',
  'http://x\t/', 'http://x\n.com/', 'ht\ttp://x/', 'h\nttp://x/', 'http\r://x/', 'http:/\t/x/',
  'http://x/\ta\nb\rc', 'http://x/?\tq', 'http://x/#\tf', ' http://x/ ', '\u0000http://x/\u0000',
  '\u001fhttp://x/\u001f', '\u0020\u0000\u001f http://x', 'http://x/\u0000', 'http://x/ ', 'http://x/\u0001',
  '\u00a0http://x/', 'http://x/\u00a0', '\ufeffhttp://x/', 'http://x/\u2028', 'http://x:8\t0/',
  'HtTp://X/', 'HTTP:X', 'Http:\\\\X', 'FILE:///C:/', 'FiLe://LocalHost/x', 'MAILTO:x@y',
  'file:', 'file:/', 'file://', 'file:///', 'file:////', 'file://///x', 'file:x', 'file:/x', 'file:\\x',
  'file:\\\\x\\y', 'file://x', 'file://x/', 'file://localhost', 'file://localhost/', 'file://LOCALHOST/x',
  'file://localhost./x', 'file://127.0.0.1/x', 'file://[::1]/x', 'file://x:80/', 'file://x:/',
  'file://user@x/', 'file://ü/', 'file://%41/', 'file://a b/', 'file:///C:/', 'file:///C|/', 'file:///C:',
  'file:///C|', 'file:C:/', 'file:C|/', 'file:/C:/', 'file://C:/', 'file://C|/', 'file:///C:/..',
  'file:///C:/../..', 'file:///C:/a/../../..', 'file:///c:/x', 'file:///C:/a b', 'file:///C:a',
  'file:///CC:/', 'file:///1:/', 'file://host/C:/x', 'file://host/C|/x', 'file://localhost/C|/x',
  'file:///C%3A/', 'file:///C%7C/', 'file:/.//x', 'file:///./x', 'file:///../x', 'file:///%2e%2e/x',
  'file:///a?b#c', 'file://?x', 'file://#x', 'file:?x', 'file:#x', 'file:..', 'file:.', 'file:/..//x',
  'file://x/..', 'file://x/./y', 'file:\\\\\\\\x', 'file:\\\\localhost\\C:\\x', 'file:///\\x',
  'javascript:/x', 'javascript://x', 'javascript://x/y\nz', 'about:', 'about:/', 'about://x',
  'blob:', 'blob:x', 'blob:http://x/y', 'blob:https://x:443/y', 'blob:d3958f5c-0777-0845-9dcf-2cb28783acaf',
  'data:text/html;charset=utf-8,%3Ch1%3E', 'data:image/png;base64,iVBORw0KGgo=', 'data:/x', 'data://x/y',
  'mailto:x@y?cc=z@w&subject=a%20b', 'mailto:%22a%20b%22@c', 'mailto:x@y#frag', 'mailto:x@[::1]',
  'tel:+1-201-555-0123', 'tel:555-0123;phone-context=example.com', 'tel:+39 (06) 12', 'tel:',
  'x:', 'x:y:z', 'x://y:z', 'x:/y:z', 'a1+-.://b', 'ws://x:80/', 'ws://x:443/', 'wss://x:443/', 'wss://x:80/',
  'ftp://x:21/', 'ftp://x:22/', 'http://x:443/', 'https://x:80/', 'ws:x', 'wss:/x', 'ftp:\\\\x',
  'http://a:b@x:80/', 'http://a:@x:80/', 'http://:b@x:81/', 'http://a@x:80/', 'foo://a:b@x:80/',
  'http://a/b/c' + '/d'.repeat(50), 'http://' + 'a'.repeat(64) + '.com/', 'http://' + 'a.'.repeat(130) + 'com/',
  'http://x/' + 'é'.repeat(40), 'http://x/?' + 'q'.repeat(300), 'http://' + 'ü'.repeat(70) + '.com/',
]) add(s);

// ---------------------------------------------------------------- generated combinations
const schemes = ['http', 'https', 'ws', 'wss', 'ftp', 'file', 'foo', 'parlixchat', 'parlix', 'mailto',
  'tel', 'data', 'blob', 'about', 'javascript', 'git+ssh', 'x-y.z'];
const hosts = ['example.com', 'EXAMPLE.COM', 'Ex.Am.ple', 'localhost', 'parlix.localhost', 'social',
  'a-b.c_d', '127.0.0.1', '0x7f.1', '0177.1', '4294967295', '1.2.3', '999.1.1.1', '[::1]', '[2001:DB8::1]',
  '[::ffff:1.2.3.4]', '[1:2:3:4:5:6:7:8]', '[1:0:0:0:0:0:0:0]', '[0:0:0:1:0:0:0:0]', 'bücher.de',
  'xn--bcher-kva.de', 'ÉCOLE.fr', 'faß.de', '日本.jp', 'ex%41mple.org', '%C3%A9t%C3%A9.fr', 'a b', 'a%20b',
  'a<b', 'xn--a', '', 'x.', '.x', 'a..b', '1.2.3.4.5', 'ü%', '[::1', 'u:p@host', 'user@host', '@host',
  'host:8080', 'host:', 'host:80', 'host:443', 'host:65536', 'h\tost', 'مثال.مصر'];
const ports = ['', '', '', ':', ':0', ':21', ':80', ':443', ':8080', ':65535', ':65536', ':080', ':x'];
const paths = ['', '/', '/a', '/a/b/', '/a b', '/a/./b', '/a/../b', '/..', '/%2e%2E/x', '/ü', '/%7E',
  '/"quote"', '/a\\b', '//x', '/C:/x', '/C|/x', '/.//x', '/{}', '/^|`', '/%zz', '/a?', '/a#', '/\u0000',
  'x', './x', '../x'];
const queries = ['', '', '?', '?a=1', '?a=1&b=2', "?q=it's", '?q=a b', '?ü=é', '?"<>', '?%', '?\u0001',
  '?a#b', `?s=${hex32}`];
const frags = ['', '', '#', '#x', '#x y', '#`<>', '#ü', '##', '#a?b', '#%20'];
const userinfos = ['', '', '', 'user@', 'user:pass@', 'us er:pa:ss@', ':@', 'a@b@', '%41:%42@', 'ü:ö@'];
const slashes = ['://', '://', '://', ':', ':/', ':///', ':\\\\', ':/\\'];

for (const scheme of schemes) {
  for (const host of hosts) {
    add(`${scheme}://${host}/`);
  }
  for (const path of paths) {
    add(`${scheme}:${path}`);
    add(`${scheme}://h${path}`);
  }
}
for (let i = 0; i < 2600; i++) {
  let scheme = pick(schemes);
  if (rand() < 0.25) scheme = randomCase(scheme);
  let host = pick(hosts);
  if (rand() < 0.2) host = randomCase(host);
  let s = scheme + pick(slashes) + pick(userinfos) + host + pick(ports) + pick(paths) + pick(queries) +
    pick(frags);
  const r = rand();
  if (r < 0.05) s = ` ${s}\t`;
  else if (r < 0.08) s = s.replace(/.(?=.)/, (c) => `${c}\n`);
  else if (r < 0.1) s = `\u0000${s}\u001f`;
  add(s);
}

// ---------------------------------------------------------------- relative references
const bases = ['http://example.com/a/b/c?q=1#f', 'https://u:p@host:8443/dir/file.html?x', 'http://h/',
  'http://h', 'file:///C:/dir/file', 'file:///home/u/doc.txt', 'file://server/share/x', 'file:///',
  'foo://host/p/q?r', 'foo:/p/q', 'foo://', 'mailto:x@y.z', 'data:text/plain,hi', 'about:blank',
  'parlix://localhost/index.html', 'parlixchat://social/web?s=1', 'http://[::1]:8080/a/b',
  'https://bücher.de/x/y/', 'ws://w/s', 'javascript:void(0)'];
const relatives = ['', ' ', '?', '#', '?#', 'x', 'x/', './x', '../x', '../../x', '../../../../x', '/x',
  '/../x', '//h2/x', '//h2', '///x', '\\x', '\\\\h2\\x', '/\\h2', '?q2', '#f2', '??', '##', '.', '..', './',
  '../', '%2e%2e/x', '.%2E/x', 'a/..', 'http:x', 'http:/x', 'http://x', 'https:x', 'HTTP:x', 'file:x',
  'file:/x', 'foo:x', 'foo:/x', 'C:/x', 'C|x', 'C|/x', '/C:/x', '/C|/x', 'c:', 'x:y', ':x', '//', '///',
  'a b', ' x ', '\tx\n', 'ü', '%zz', '//@h2', '//u:p@h2:81/x', '//[::2]/', '//h2:0x/', '//%41/', 'x?y#z',
  '/.//x', '/..//x', 'x:', 'blob:x', 'about:x', 'data:x', '?s=1', ';x', '@x', '\\\\server\\share\\x'];
for (const base of bases) {
  for (const rel of relatives) add(rel, base);
}

writeFileSync(out, `{"node":"${process.version}","ada":"${process.versions.ada}","cases":[\n` +
  cases.map((c) => JSON.stringify(c)).join(',\n') + '\n]}\n');
console.log(`${cases.length} cases written to ${out}`);
