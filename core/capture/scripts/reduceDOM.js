(async (builders) => {
  // Reduces the rendered page to small semantic HTML plus the facts a rebuild needs, and
  // returns them as one JSON text. Runs inside the page: only the live page knows computed
  // styles, the chosen responsive image and the contents of open shadow roots. Async only for
  // the web manifest's icons, read after the walk. `builders` holds what the site builders
  // tell of a page: the selectors of a blog, a store, a members' area and a gallery, and
  // where they record an image's size (the caller applies this function to it).
  const MAX = 60000;
  const KEEP = new Set([
    "H1", "H2", "H3", "H4", "H5", "H6", "P", "A", "UL", "OL", "LI", "BLOCKQUOTE", "FIGURE",
    "FIGCAPTION", "SECTION", "HEADER", "FOOTER", "NAV", "FORM", "LABEL", "BUTTON", "TABLE",
    "THEAD", "TBODY", "TR", "TH", "TD", "STRONG", "EM", "B", "I", "ARTICLE", "ASIDE", "SMALL",
    "SUP", "SUB", "CODE", "PRE", "ADDRESS", "DL", "DT", "DD", "OPTION", "CAPTION", "TFOOT"
  ]);
  // Table cells stay even when empty, so that the columns keep their places.
  const CELLS = new Set(["TR", "TH", "TD"]);
  const SKIP = new Set([
    "SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE", "LINK", "META", "SVG", "CANVAS", "HEAD"
  ]);
  const assets = new Set();
  const links = new Set();
  const flags = new Set();

  const abs = (u) => {
    if (!u) return null;
    try {
      return new URL(u, document.location.href).href;
    } catch (e) {
      return null;
    }
  };
  const esc = (t) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  const attr = (n, v) =>
    v ? " " + n + "=\"" + String(v).replace(/&/g, "&amp;").replace(/"/g, "&quot;") + "\"" : "";
  const bgURL = (style) => {
    const m = /url\(\s*(["']?)(.*?)\1\s*\)/.exec(style.backgroundImage || "");
    return m ? abs(m[2]) : null;
  };
  const imgSrc = (img) =>
    abs(img.getAttribute("data-src") || img.getAttribute("data-image") || img.currentSrc ||
        img.getAttribute("src"));
  const hasText = (html) => /\S/.test(html);
  const text = (el) => (el ? el.textContent || "" : "").replace(/\s+/g, " ").trim();

  // Ids that something kept points at: in-page links ("#menu", or this page's own address
  // with a fragment) and labels tied to their control. Every other id is builder noise.
  const here = document.location.href.split("#")[0];
  const targets = new Set();
  for (const a of document.querySelectorAll("a[href]")) {
    const h = abs(a.getAttribute("href"));
    if (!h || !h.includes("#") || h.split("#")[0] !== here) continue;
    try {
      targets.add(decodeURIComponent(h.slice(h.indexOf("#") + 1)));
    } catch (e) {}
  }
  for (const label of document.querySelectorAll("label[for]")) {
    if (document.getElementById(label.htmlFor)) targets.add(label.htmlFor);
  }
  const idAttr = (el) => (el.id && targets.has(el.id) ? attr("id", el.id) : "");
  const rootLang = (document.documentElement.getAttribute("lang") || "en").toLowerCase();
  // A language of its own only where it differs from the text around it.
  const langAttr = (el) => {
    const lang = el.getAttribute("lang");
    if (!lang || el === document.body) return "";
    const outer = el.parentElement && el.parentElement.closest("[lang]");
    const around = ((outer && outer.getAttribute("lang")) || rootLang).toLowerCase();
    return lang.toLowerCase() === around ? "" : attr("lang", lang);
  };
  // The name a link or button is announced by when its own text does not give one: its
  // aria-label, the text aria-labelledby points at, an icon's <title>, or its title.
  const accessibleName = (el) => {
    const label = (el.getAttribute("aria-label") || "").trim();
    if (label) return label;
    const ids = (el.getAttribute("aria-labelledby") || "").split(/\s+/).filter((id) => id);
    const labelled = ids.map((id) => text(document.getElementById(id))).filter((t) => t).join(" ");
    if (labelled) return labelled;
    if ((el.innerText || "").trim()) return "";
    const icon = el.querySelector("svg title");
    return text(icon) || (el.getAttribute("title") || "").trim();
  };
  const nameAttr = (el) => attr("aria-label", accessibleName(el));
  // The image's own size: the builder's record of the original (an attribute of the image
  // written "<width>x<height>", or JSON in an attribute of it or of an element around it, as
  // `builders.sizes` lists them), else the loaded file's.
  const builderSize = (el) => {
    for (const record of builders.sizes) {
      if (!record.key) {
        const m = /^(\d+)x(\d+)$/.exec(el.getAttribute(record.attribute) || "");
        if (m) return [Number(m[1]), Number(m[2])];
        continue;
      }
      const holder = el.closest("[" + record.attribute + "]");
      if (!holder) continue;
      try {
        const data = JSON.parse(holder.getAttribute(record.attribute))[record.key] || {};
        if (data.width > 0 && data.height > 0) return [data.width, data.height];
      } catch (e) {}
    }
    return null;
  };
  const intrinsicSize = (el) => {
    const size = builderSize(el) || [el.naturalWidth, el.naturalHeight];
    return size[0] > 0 && size[1] > 0 ? " width=\"" + size[0] + "\" height=\"" + size[1] + "\"" : "";
  };
  // alt="" marks a decorative image; no alt at all is a different thing and stays absent.
  const altAttr = (el) =>
    el.hasAttribute("alt")
        ? " alt=\"" + el.getAttribute("alt").replace(/&/g, "&amp;").replace(/"/g, "&quot;") + "\""
        : "";
  const boxWidth = (el) => Math.round(el.getBoundingClientRect().width);
  const bgAttrs = (el, bg) => (bg ? attr("data-bg", bg) + " data-bw=\"" + boxWidth(el) + "\"" : "");

  const control = (el, tag, inner) => {
    const type = el.type || tag.toLowerCase();
    if (type === "hidden") return "";
    if (type === "submit") return "<button>" + (esc(el.value || "") || "Submit") + "</button>";
    const name = tag.toLowerCase();
    const start = "<" + name + idAttr(el) + attr("name", el.name) + attr("type", type) +
        attr("placeholder", el.placeholder) + attr("aria-label", el.getAttribute("aria-label")) +
        attr("autocomplete", el.getAttribute("autocomplete")) + (el.required ? " required" : "") + ">";
    return tag === "INPUT" ? start : start + inner + "</" + name + ">";
  };

  const layoutOf = (style) => {
    const display = style.display || "";
    if (display.includes("grid")) return "grid";
    if (display.includes("flex")) return (style.flexDirection || "").startsWith("row") ? "row" : "column";
    return null;
  };

  // What ties a label to its field and a header cell to its column.
  const keptAttrs = (el, tag) => {
    if (tag === "LABEL") return el.htmlFor && targets.has(el.htmlFor) ? attr("for", el.htmlFor) : "";
    if (tag === "BUTTON") return attr("type", el.getAttribute("type"));
    if (tag === "TH" || tag === "TD") {
      const span = (n) => (el.getAttribute(n) && el.getAttribute(n) !== "1" ? attr(n, el.getAttribute(n)) : "");
      return (tag === "TH" ? attr("scope", el.getAttribute("scope")) : "") + span("colspan") + span("rowspan");
    }
    return "";
  };

  const element = (el, tag, style, inner, bg) => {
    switch (tag) {
      case "IMG": {
        const src = imgSrc(el);
        if (!src || src.startsWith("data:")) return "";
        assets.add(src);
        const lazy = el.getAttribute("loading") === "lazy" ? " loading=\"lazy\"" : "";
        return "<img" + attr("src", src) + altAttr(el) + intrinsicSize(el) + lazy +
            " data-w=\"" + boxWidth(el) + "\">";
      }
      case "A": {
        const h = abs(el.getAttribute("href"));
        if (h !== null) links.add(h);
        return "<a" + idAttr(el) + attr("href", h) + nameAttr(el) + langAttr(el) + ">" + inner + "</a>";
      }
      case "IFRAME": {
        const src = abs(el.getAttribute("src") || el.getAttribute("data-src"));
        if (!src) return "";
        flags.add(src.includes("youtube") || src.includes("vimeo") ? "video" : "embed");
        return "<iframe" + attr("src", src) + attr("title", el.getAttribute("title")) + "></iframe>";
      }
      case "VIDEO": {
        flags.add("video");
        const src = abs(el.currentSrc || el.getAttribute("src"));
        if (src !== null && !src.startsWith("blob:")) assets.add(src);
        return "<video" + attr("src", src) + attr("poster", abs(el.getAttribute("poster"))) +
            "></video>";
      }
      case "INPUT":
      case "TEXTAREA":
      case "SELECT":
        return control(el, tag, inner);
      case "BR":
        return "<br>";
      case "HR":
        return "<hr>";
    }
    if (KEEP.has(tag) || CELLS.has(tag)) {
      const name = tag.toLowerCase();
      const label = tag === "BUTTON" ? nameAttr(el) : "";
      if (!hasText(inner) && !bg && !label && !CELLS.has(tag)) return "";
      return "<" + name + idAttr(el) + keptAttrs(el, tag) + label + langAttr(el) + bgAttrs(el, bg) + ">" +
          inner + "</" + name + ">";
    }
    const layout = layoutOf(style);
    if (bg || (layout && el.childElementCount > 1)) {
      return hasText(inner) || bg
          ? "<div" + idAttr(el) + langAttr(el) + attr("data-layout", layout) + bgAttrs(el, bg) + ">" +
              inner + "</div>"
          : "";
    }
    // A wrapper that an in-page link points at, or that is in another language, keeps a
    // plain element of its own for that.
    const own = idAttr(el) + langAttr(el);
    if (own && hasText(inner)) {
      const name = (style.display || "").startsWith("inline") ? "span" : "div";
      return "<" + name + own + ">" + inner + "</" + name + ">";
    }
    return inner;
  };

  const walk = (node) => {
    if (node.nodeType === 3) {
      const text = (node.textContent || "").replace(/\s+/g, " ");
      if (hasText(text)) return esc(text);
      return text ? " " : "";
    }
    if (node.nodeType !== 1) return "";
    // An XHTML document names its tags in lower case, and so does inline SVG in any page
    // (skipped: an icon's <title> becomes the name of the link or button around it).
    const tag = node.tagName.toUpperCase();
    if (SKIP.has(tag)) return "";
    const style = getComputedStyle(node);
    if (style.display === "none" || style.visibility === "hidden") return "";
    if (node.getAttribute("aria-hidden") === "true" && tag !== "IMG") return "";
    // Children first, so that what they record survives even when this element is dropped.
    const children = node.shadowRoot
        ? [...node.shadowRoot.childNodes, ...node.childNodes]
        : [...node.childNodes];
    let inner = "";
    for (const child of children) inner += walk(child);
    const bg = tag === "IMG" ? null : bgURL(style);
    if (bg !== null) assets.add(bg);
    return element(node, tag, style, inner, bg);
  };

  // What search engines and link previews read from the head: the canonical address, Open
  // Graph and Twitter tags, structured data (parsed; a block that does not parse is counted
  // and dropped), icons (the web manifest's too), language alternates and feeds.
  const all = (selector) => [...document.querySelectorAll(selector)];
  const manifestIcons = async (address) => {
    if (!address) return [];
    const stop = new AbortController();
    const timer = setTimeout(() => stop.abort(), 3000);
    try {
      const manifest = await (await fetch(address, { signal: stop.signal, credentials: "omit" })).json();
      return (Array.isArray(manifest.icons) ? manifest.icons : [])
          .map((icon) => ({ rel: "manifest", href: (() => {
            try { return new URL(String(icon.src), address).href; } catch (e) { return ""; }
          })(), sizes: String(icon.sizes || ""), type: String(icon.type || "") }))
          .filter((icon) => icon.href.startsWith("http"));
    } catch (e) {
      return [];
    } finally {
      clearTimeout(timer);
    }
  };
  const headData = async () => {
    const canonical = document.querySelector("link[rel='canonical']");
    const meta = [];
    for (const m of document.querySelectorAll("meta[property], meta[name]")) {
      const key = (m.getAttribute("property") || m.getAttribute("name") || "").trim();
      if (!/^(og|twitter|article):/i.test(key)) continue;
      const content = m.getAttribute("content") || "";
      // Image addresses are downloaded with the page, so they are made absolute here.
      meta.push({ key: key, content: /^(og:image|twitter:image)/i.test(key) ? abs(content) || "" : content });
    }
    const jsonLD = [];
    let jsonLDDropped = 0;
    for (const script of document.querySelectorAll("script[type='application/ld+json']")) {
      try {
        jsonLD.push(JSON.stringify(JSON.parse(script.textContent || "")));
      } catch (e) {
        ++jsonLDDropped;
      }
    }
    const icons = all("link[rel~='icon'], link[rel='apple-touch-icon'], link[rel='apple-touch-icon-precomposed']")
        .map((l) => ({ rel: (l.getAttribute("rel") || "").toLowerCase().trim(), href: abs(l.getAttribute("href")) || "",
                       sizes: l.getAttribute("sizes") || "", type: l.getAttribute("type") || "" }))
        .filter((icon) => icon.href.startsWith("http"));
    const manifest = document.querySelector("link[rel='manifest']");
    icons.push(...await manifestIcons(manifest && abs(manifest.getAttribute("href"))));
    const alternates = all("link[rel='alternate'][hreflang]")
        .map((l) => ({ hreflang: l.getAttribute("hreflang"), href: abs(l.getAttribute("href")) || "" }))
        .filter((a) => a.href);
    const feeds = all("link[rel='alternate'][type]")
        .filter((l) => /(rss|atom)\+xml|feed\+json/i.test(l.getAttribute("type")))
        .map((l) => ({ type: l.getAttribute("type"), title: l.getAttribute("title") || "",
                       href: abs(l.getAttribute("href")) || "" }))
        .filter((f) => f.href);
    return { canonical: (canonical && abs(canonical.getAttribute("href"))) || "", meta: meta, jsonLD: jsonLD,
             jsonLDDropped: jsonLDDropped, icons: icons, alternates: alternates, feeds: feeds };
  };

  const body = document.body;
  const root = document.documentElement;
  let html = (body ? walk(body) : "").replace(/\s{2,}/g, " ").trim();
  let truncated = false;
  if (html.length > MAX) {
    html = html.slice(0, MAX);
    truncated = true;
  }

  const path = document.location.pathname.toLowerCase();
  const matches = (selector) => {
    try {
      return document.querySelector(selector) !== null;
    } catch (e) {
      return false;
    }
  };
  const hasSegment = (words) => new RegExp("/(" + words.join("|") + ")(/|$)").test(path);
  if (matches(builders.blog) ||
      hasSegment(["blog", "post", "journal"])) {
    flags.add("blog");
  }
  if (matches(builders.store) ||
      hasSegment(["product-page", "shop", "store"])) {
    flags.add("store");
  }
  if (matches(builders.members)) {
    flags.add("members");
  }
  if (matches(builders.gallery)) {
    flags.add("gallery");
  }

  const fieldOf = (el) => {
    const label = ((el.labels && el.labels.length > 0 ? el.labels[0].innerText : "") ||
                   el.getAttribute("aria-label") || el.placeholder || el.name || "").trim();
    return {
      name: el.name || label,
      type: el.type || el.tagName.toLowerCase(),
      label: label,
      required: !!el.required
    };
  };
  const forms = [];
  for (const form of document.querySelectorAll("form")) {
    const fields = [...form.querySelectorAll("input, textarea, select")]
        .filter((el) => !["hidden", "submit", "button"].includes(el.type))
        .map(fieldOf);
    if (fields.length > 0) forms.push({ fields: fields });
  }
  if (forms.length > 0) flags.add("form");

  const nav = [];
  const navRoot = document.querySelector("header nav") || document.querySelector("nav") ||
      document.querySelector("header");
  if (navRoot) {
    const seen = new Set();
    for (const a of navRoot.querySelectorAll("a[href]")) {
      const href = abs(a.getAttribute("href"));
      const text = (a.innerText || "").trim();
      if (!href || !text || seen.has(href)) continue;
      seen.add(href);
      nav.push({ text: text, href: href });
    }
  }

  const head = await headData();
  const description = document.querySelector("meta[name='description']");
  // Half a surrogate pair (in the page's text, or left by the cut at MAX) is no text the
  // JSON can carry: it becomes U+FFFD.
  const wellFormed = (key, value) => (typeof value === "string" ? value.toWellFormed() : value);
  return JSON.stringify({
    title: document.title || "",
    description: (description && description.getAttribute("content")) || "",
    html: html,
    truncated: truncated,
    links: [...links],
    assets: [...assets].filter((u) => u.startsWith("http:") || u.startsWith("https:")),
    forms: forms,
    flags: [...flags],
    nav: nav.slice(0, 40),
    lang: root.getAttribute("lang") || "en",
    docHeight: Math.max(body ? body.scrollHeight : 0, root.scrollHeight),
    head: head
  }, wellFormed);
})
