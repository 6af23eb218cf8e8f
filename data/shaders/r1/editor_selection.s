-- The editor's selection highlight: one alpha-blended pass over the object,
-- depth tested but not written, so the object itself stays visible.
log("shader scripts of r1 loading: editor_selection.s")
function normal(shader, t_base, t_second, t_detail)
  log("editor\\selection compiled by editor_selection.s")
  shader:begin("editor_selection", "editor_selection")
        :sorting(2, true)
        :fog(false)
        :zb(true, false)
        :blend(true, blend.srcalpha, blend.invsrcalpha)
end
