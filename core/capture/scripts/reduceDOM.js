(() => {
  // Reduces the rendered page to small semantic HTML plus the facts a rebuild needs, and
  // returns them as one JSON text. Runs inside the page: only the live page knows computed
  // styles, the chosen responsive image and the contents of open shadow roots.
  const MAX = 60000;
  const KEEP = new Set([
    "H1", "H2", "H3", "H4", "H5", "H6", "P", "A", "UL", "OL", "LI", "BLOCKQUOTE", "FIGURE",
    "FIGCAPTION", "SECTION", "HEADER", "FOOTER", "NAV", "FORM", "LABEL", "BUTTON", "TABLE",
    "THEAD", "TBODY", "TR", "TH", "TD", "STRONG", "EM", "B", "I", "ARTICLE", "ASIDE", "SMALL",
    "SUP", "SUB", "CODE", "PRE", "ADDRESS", "DL", "DT", "DD", "OPTION"
  ]);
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

  const control = (el, tag, inner) => {
    const type = el.type || tag.toLowerCase();
    if (type === "hidden") return "";
    if (type === "submit") return "<button>" + (esc(el.value || "") || "Submit") + "</button>";
    const name = tag.toLowerCase();
    const start = "<" + name + attr("name", el.name) + attr("type", type) +
        attr("placeholder", el.placeholder) + (el.required ? " required" : "") + ">";
    return tag === "INPUT" ? start : start + inner + "</" + name + ">";
  };

  const layoutOf = (style) => {
    const display = style.display || "";
    if (display.includes("grid")) return "grid";
    if (display.includes("flex")) return (style.flexDirection || "").startsWith("row") ? "row" : "column";
    return null;
  };

  const element = (el, tag, style, inner, bg) => {
    switch (tag) {
      case "IMG": {
        const src = imgSrc(el);
        if (!src || src.startsWith("data:")) return "";
        assets.add(src);
        const width = Math.round(el.getBoundingClientRect().width);
        return "<img" + attr("src", src) + attr("alt", el.alt) + " data-w=\"" + width + "\">";
      }
      case "A": {
        const h = abs(el.getAttribute("href"));
        if (h !== null) links.add(h);
        return "<a" + attr("href", h) + ">" + inner + "</a>";
      }
      case "IFRAME": {
        const src = abs(el.getAttribute("src") || el.getAttribute("data-src"));
        if (!src) return "";
        flags.add(src.includes("youtube") || src.includes("vimeo") ? "video" : "embed");
        return "<iframe" + attr("src", src) + "></iframe>";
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
    if (KEEP.has(tag)) {
      const name = tag.toLowerCase();
      return hasText(inner) || bg ? "<" + name + attr("data-bg", bg) + ">" + inner + "</" + name + ">" : "";
    }
    const layout = layoutOf(style);
    if (bg || (layout && el.childElementCount > 1)) {
      return hasText(inner) || bg
          ? "<div" + attr("data-layout", layout) + attr("data-bg", bg) + ">" + inner + "</div>"
          : "";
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
    // An XHTML document names its tags in lower case.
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
  if (matches(".blog-item, .blog-list, .blog-basic-grid, [data-hook='post-list'], " +
              "[data-hook='post-page'], article.BlogItem") ||
      hasSegment(["blog", "post", "journal"])) {
    flags.add("blog");
  }
  if (matches(".ProductItem, .products-flex-container, .sqs-add-to-cart-button, " +
              "[data-hook='product-page'], [data-hook='product-list'], [data-hook='add-to-cart']") ||
      hasSegment(["product-page", "shop", "store"])) {
    flags.add("store");
  }
  if (matches("[data-hook='login-button'], .user-accounts-link, .customer-account-link, " +
              "[data-testid='handle-button']")) {
    flags.add("members");
  }
  if (matches(".sqs-gallery, .gallery-grid, .gallery-masonry, .gallery-slideshow, " +
              ".gallery-strips, [data-testid*='gallery'], wix-pro-gallery, .pro-gallery, " +
              "[data-hook='gallery-item-container']")) {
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
    docHeight: Math.max(body ? body.scrollHeight : 0, root.scrollHeight)
  }, wellFormed);
})()
