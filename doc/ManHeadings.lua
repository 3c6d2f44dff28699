-- A pandoc filter for the manual page made from doc/cli.md: the page's sections are
-- headed in capitals, as man pages are (and as mandb looks for NAME).
function Header(el)
    if el.level == 1 then
        return pandoc.walk_block(el, {
            Str = function(s) return pandoc.Str(pandoc.text.upper(s.text)) end
        })
    end
end
